#pragma once

// What the Mac keeps of its one paired companion: who it is, its two long-term public keys and
// when it was paired. Every later session trusts the companion only through it.

#include <cstdint>
#include <string>

#include "base/Bytes.hpp"
#include "base/Coding.hpp"
#include "base/UUID.hpp"
#include "companion/ZolvatCompanionEnumerations.hpp"
#include "companion/ZolvatCompanionPairing.hpp"

namespace zolvat {

struct ZolvatCompanionEnrollment {
    std::int64_t protocolVersion = 0;
    UUID deviceID;
    std::string deviceName;
    ZolvatCompanionPlatform platform = ZolvatCompanionPlatform::iPhone;
    Bytes signingPublicKey;    // X9.63, as received in the offer
    Bytes agreementPublicKey;  // X9.63, as received in the offer
    std::int64_t pairedAtMilliseconds = 0;

    // The offer's own validation first (its errors unchanged), then invalidTime for a pairing
    // time of 0 or less. Any platform is taken: admitting only phones and tablets is the caller's.
    static ZolvatCompanionEnrollment make(const ZolvatCompanionPairingOffer& companionOffer, std::int64_t pairedAtMilliseconds);
    // A stored enrollment: invalidHandshake for another version or a time of 0 or less, then
    // invalidIdentity for a bad name, then the library's error for either key.
    void validate() const;

    bool operator==(const ZolvatCompanionEnrollment&) const = default;
};

ZOLVAT_DECLARE_CODING(ZolvatCompanionEnrollment)

}  // namespace zolvat
