#include "platform/CodeIdentityService.hpp"

namespace zolvat::platform {

CodeSigningInformation CodeIdentityService::rootServiceCodeSigningInformation(const PeerAuditToken&,
                                                                             const RootServicePlacement&) const {
    throw CodeIdentityError(CodeIdentityError::Case::codeUnavailable);
}

}  // namespace zolvat::platform
