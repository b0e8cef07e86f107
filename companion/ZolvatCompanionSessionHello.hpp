#pragma once

// The signed hello that opens a session from each side: the session, its sender and audience,
// and a fresh ephemeral key-agreement key, signed with the sender's long-term key.

#include <cstdint>

#include "base/Bytes.hpp"
#include "base/Coding.hpp"
#include "base/UUID.hpp"
#include "companion/ZolvatCompanionSigning.hpp"

namespace zolvat {

struct ZolvatCompanionSessionHello {
    static constexpr std::int64_t maximumClockSkewMilliseconds = 30000;

    struct Unsigned {
        std::int64_t protocolVersion = 0;
        UUID sessionID;
        UUID senderDeviceID;
        UUID audienceDeviceID;
        Bytes ephemeralPublicKey;
        std::int64_t issuedAtMilliseconds = 0;
        bool operator==(const Unsigned&) const = default;
    };

    std::int64_t protocolVersion = 0;
    UUID sessionID;
    UUID senderDeviceID;
    UUID audienceDeviceID;
    Bytes ephemeralPublicKey;  // P-256 key agreement, X9.63
    std::int64_t issuedAtMilliseconds = 0;
    Bytes signature;

    // The library's error for a key that is not a valid point; the encoder's and the signer's
    // errors unchanged. Identifiers and time are not looked at.
    static ZolvatCompanionSessionHello make(UUID sessionID, UUID senderDeviceID, UUID audienceDeviceID,
                                            Bytes ephemeralPublicKey, std::int64_t issuedAtMilliseconds,
                                            const ZolvatCompanionSigner& signer);
    // invalidHandshake for the version, sender, audience or a time more than 30,000 ms from now;
    // then the library's key or signature error; then invalidSignature.
    void verify(UUID expectedSenderDeviceID, UUID expectedAudienceDeviceID, const Bytes& senderSigningPublicKey,
                std::int64_t nowMilliseconds) const;

    // The bytes a hello with these values signs: the canonical JSON of its unsigned form.
    static Bytes signedBytes(UUID sessionID, UUID senderDeviceID, UUID audienceDeviceID, const Bytes& ephemeralPublicKey,
                             std::int64_t issuedAtMilliseconds);

    bool operator==(const ZolvatCompanionSessionHello&) const = default;
};

ZOLVAT_DECLARE_CODING(ZolvatCompanionSessionHello)
ZOLVAT_DECLARE_CODING(ZolvatCompanionSessionHello::Unsigned)

}  // namespace zolvat
