#pragma once

// Every message of an open session travels sealed with ChaCha20-Poly1305 under the session key,
// behind a clear header (session, sender, sequence, validity window, capability, lease) whose
// canonical JSON is the authenticated data. Replay and idempotency are packet admission's.

#include <cstdint>
#include <functional>

#include "base/Bytes.hpp"
#include "base/Coding.hpp"
#include "base/SymmetricCrypto.hpp"
#include "base/UUID.hpp"
#include "companion/ZolvatCompanionCapabilityLease.hpp"
#include "companion/ZolvatCompanionLeaseVerifier.hpp"
#include "companion/ZolvatCompanionEnumerations.hpp"
#include "companion/ZolvatCompanionMessage.hpp"

namespace zolvat {

struct ZolvatCompanionEncryptedPacket {
    struct Header {
        std::int64_t protocolVersion = 0;
        UUID sessionID;
        UUID senderDeviceID;
        std::uint64_t sequence = 0;
        std::int64_t issuedAtMilliseconds = 0;
        std::int64_t expiresAtMilliseconds = 0;
        ZolvatCompanionCapability requiredCapability = ZolvatCompanionCapability::statusReadSummary;
        UUID leaseID;

        // The header's canonical JSON, the packet's authenticated data: the bytes
        // ZolvatCompanionCanonicalJSON::encode gives, written without building a JSON value
        // because every packet opened rebuilds them.
        Bytes authenticatedData() const;

        bool operator==(const Header&) const = default;
    };

    std::int64_t protocolVersion = 0;
    UUID sessionID;
    UUID senderDeviceID;
    std::uint64_t sequence = 0;
    std::int64_t issuedAtMilliseconds = 0;
    std::int64_t expiresAtMilliseconds = 0;  // exclusive
    ZolvatCompanionCapability requiredCapability = ZolvatCompanionCapability::statusReadSummary;
    UUID leaseID;
    Bytes sealedPayload;  // nonce (12), ciphertext, tag (16)

    // invalidPacket for sequence 0 or a window that is empty or longer than 60,000 ms; then the
    // message's canonical encoding (oversized) and the cipher's errors. Reads no clock.
    static ZolvatCompanionEncryptedPacket seal(const ZolvatCompanionMessage& message, UUID sessionID, UUID senderDeviceID,
                                               std::uint64_t sequence, std::int64_t issuedAtMilliseconds,
                                               std::int64_t expiresAtMilliseconds, UUID leaseID, const SymmetricKey& key);

    // wrongSession, expired, the lease's own verification, the cipher's errors, the message
    // decoder's errors, then capabilityDenied: the first failing step decides. Remembers nothing.
    ZolvatCompanionMessage open(UUID sessionID, const ZolvatCompanionCapabilityLease& lease, UUID audienceDeviceID,
                                UUID authorityDeviceID, const Bytes& authoritySigningPublicKey, const SymmetricKey& key,
                                std::int64_t nowMilliseconds) const;
    // The same within a session, whose verifier has read the authority's key already.
    ZolvatCompanionMessage open(UUID sessionID, const ZolvatCompanionCapabilityLease& lease, UUID audienceDeviceID,
                                UUID authorityDeviceID, ZolvatCompanionLeaseVerifier& leaseVerifier,
                                const SymmetricKey& key, std::int64_t nowMilliseconds) const;

    Header header() const;

    bool operator==(const ZolvatCompanionEncryptedPacket&) const = default;

private:
    ZolvatCompanionMessage open(UUID sessionID, const ZolvatCompanionCapabilityLease& lease, const SymmetricKey& key,
                                std::int64_t nowMilliseconds, const std::function<void()>& verifyLease) const;
};

ZOLVAT_DECLARE_CODING(ZolvatCompanionEncryptedPacket)
ZOLVAT_DECLARE_CODING(ZolvatCompanionEncryptedPacket::Header)

}  // namespace zolvat
