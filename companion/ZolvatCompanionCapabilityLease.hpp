#pragma once

// A signed, time-bounded grant of capabilities from one device (the authority) to the other
// (the audience). Every packet names the lease it travels under.

#include <cstdint>
#include <set>
#include <vector>

#include "base/Bytes.hpp"
#include "base/Coding.hpp"
#include "base/UUID.hpp"
#include "companion/ZolvatCompanionEnumerations.hpp"
#include "companion/ZolvatCompanionSigning.hpp"

namespace zolvat {

struct ZolvatCompanionCapabilityLease {
    static constexpr std::size_t nonceByteCount = 32;

    struct Unsigned {
        std::int64_t protocolVersion = 0;
        UUID id;
        UUID authorityDeviceID;
        UUID audienceDeviceID;
        std::vector<ZolvatCompanionCapability> capabilities;
        std::int64_t issuedAtMilliseconds = 0;
        std::int64_t expiresAtMilliseconds = 0;
        Bytes nonce;
        bool operator==(const Unsigned&) const = default;
    };

    std::int64_t protocolVersion = 0;
    UUID id;
    UUID authorityDeviceID;
    UUID audienceDeviceID;
    // At least one, none twice, in ascending order of their raw texts.
    std::vector<ZolvatCompanionCapability> capabilities;
    std::int64_t issuedAtMilliseconds = 0;
    std::int64_t expiresAtMilliseconds = 0;  // exclusive
    Bytes nonce;
    Bytes signature;

    // invalidLease for an empty set, a nonce of other than 32 bytes, a start not before the end
    // or a lifetime over 900,000 ms; the encoder's and the signer's errors unchanged.
    static ZolvatCompanionCapabilityLease issue(UUID authorityDeviceID, UUID audienceDeviceID,
                                                const std::set<ZolvatCompanionCapability>& capabilities,
                                                std::int64_t issuedAtMilliseconds, std::int64_t expiresAtMilliseconds,
                                                Bytes nonce, const ZolvatCompanionSigner& signer);

    // wrongAudience for the identity and form checks, expired for the time window, then
    // capabilityDenied, then the library's key or signature error, then invalidSignature.
    void verify(ZolvatCompanionCapability requiredCapability, UUID audienceDeviceID, UUID authorityDeviceID,
                const Bytes& authoritySigningPublicKey, std::int64_t nowMilliseconds) const;
    // The two halves of verify: the terms (everything before the key) and the signature.
    void verifyTerms(ZolvatCompanionCapability requiredCapability, UUID audienceDeviceID, UUID authorityDeviceID,
                     std::int64_t nowMilliseconds) const;
    void verifySignature(const P256SigningPublicKey& authorityKey) const;

    bool grants(ZolvatCompanionCapability capability) const;
    Unsigned unsignedForm() const;

    // The set in canonical order: ascending by raw text.
    static std::vector<ZolvatCompanionCapability> canonicalOrder(const std::set<ZolvatCompanionCapability>& capabilities);

    bool operator==(const ZolvatCompanionCapabilityLease&) const = default;
};

ZOLVAT_DECLARE_CODING(ZolvatCompanionCapabilityLease)
ZOLVAT_DECLARE_CODING(ZolvatCompanionCapabilityLease::Unsigned)

}  // namespace zolvat
