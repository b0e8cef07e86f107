#include "platform/CodeIdentityService.hpp"

namespace zolvat::platform {

CodeIdentityError::CodeIdentityError(Case kind) : Error(std::string("code identity: ") + toString(kind)), kind_(kind) {}

const char* toString(CodeIdentityError::Case kind) {
    switch (kind) {
        case CodeIdentityError::Case::peerTokenUnavailable: return "peerTokenUnavailable";
        case CodeIdentityError::Case::codeUnavailable: return "codeUnavailable";
        case CodeIdentityError::Case::codeInvalid: return "codeInvalid";
    }
    return "codeInvalid";
}

}  // namespace zolvat::platform
