#include "platform/CodeIdentityService.hpp"

namespace zolvat::platform {

CodeIdentityError::CodeIdentityError(Case kind) : Error(std::string("code identity: ") + toString(kind)), kind_(kind) {}

CodeSigningInformation CodeIdentityService::rootServiceCodeSigningInformation(const PeerAuditToken&,
                                                                             const RootServicePlacement&) const {
    throw CodeIdentityError(CodeIdentityError::Case::codeUnavailable);
}

const char* toString(CodeIdentityError::Case kind) {
    switch (kind) {
        case CodeIdentityError::Case::peerTokenUnavailable: return "peerTokenUnavailable";
        case CodeIdentityError::Case::codeUnavailable: return "codeUnavailable";
        case CodeIdentityError::Case::codeInvalid: return "codeInvalid";
    }
    return "codeInvalid";
}

}  // namespace zolvat::platform
