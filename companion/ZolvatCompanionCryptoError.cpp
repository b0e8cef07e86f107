#include "companion/ZolvatCompanionCryptoError.hpp"

#include <string>

namespace zolvat {

std::string_view toString(ZolvatCompanionCryptoError::Case kind) {
    using Case = ZolvatCompanionCryptoError::Case;
    switch (kind) {
        case Case::invalidKey: return "invalidKey";
        case Case::invalidSignature: return "invalidSignature";
        case Case::invalidHandshake: return "invalidHandshake";
        case Case::invalidLease: return "invalidLease";
        case Case::invalidPacket: return "invalidPacket";
        case Case::wrongSession: return "wrongSession";
        case Case::wrongAudience: return "wrongAudience";
        case Case::expired: return "expired";
        case Case::capabilityDenied: return "capabilityDenied";
    }
    return "unknown";
}

ZolvatCompanionCryptoError::ZolvatCompanionCryptoError(Case kind)
    : Error("ZolvatCompanionCryptoError." + std::string(toString(kind))), kind_(kind) {}

}  // namespace zolvat
