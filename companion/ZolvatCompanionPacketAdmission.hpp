#pragma once

// What a received packet passes after it has been opened: strictly rising sequence numbers per
// sender within a bounded jump, and request idempotency keys remembered until the packet that
// carried them expires. Both tables are bounded, so a peer cannot make them grow without limit.

#include <cstdint>
#include <map>
#include <set>
#include <utility>

#include "base/Bytes.hpp"
#include "base/CaseError.hpp"
#include "base/SymmetricCrypto.hpp"
#include "base/UUID.hpp"
#include "companion/ZolvatCompanionCapabilityLease.hpp"
#include "companion/ZolvatCompanionEncryptedPacket.hpp"
#include "companion/ZolvatCompanionMessage.hpp"

namespace zolvat {

class ZolvatCompanionReplayError : public CaseError<ZolvatCompanionReplayError> {
public:
    ZOLVAT_ERROR_CASES(invalidSequence, replay, sequenceGap, senderLimitReached)
    static constexpr std::string_view textPrefix = "ZolvatCompanionReplayError.";
    using CaseError::CaseError;
};

class ZolvatCompanionIdempotencyError : public CaseError<ZolvatCompanionIdempotencyError> {
public:
    ZOLVAT_ERROR_CASES(replay, capacityReached, invalidExpiry)
    static constexpr std::string_view textPrefix = "ZolvatCompanionIdempotencyError.";
    using CaseError::CaseError;
};

struct ZolvatCompanionReplayGuard {
    static constexpr std::uint64_t maximumSequenceGap = 1024;
    static constexpr std::size_t maximumSenders = 16;

    std::map<UUID, std::uint64_t> lastSequenceBySender;

    // Records the sequence as the sender's last one, or throws and changes nothing.
    void admit(UUID sender, std::uint64_t sequence);
    void reset() { lastSequenceBySender.clear(); }
};

class ZolvatCompanionIdempotencyGuard {
public:
    static constexpr std::size_t maximumKeys = 1024;

    // Forgets expired keys first (also when it then throws), then records the key until `expiry`.
    void admit(UUID key, std::int64_t expiry, std::int64_t now);

    const std::map<UUID, std::int64_t>& expiryByKey() const { return expiryByKey_; }

private:
    std::map<UUID, std::int64_t> expiryByKey_;
    // The same keys, soonest expiry first, so forgetting the expired ones looks only at those.
    std::set<std::pair<std::int64_t, UUID>> keysByExpiry_;
};

struct ZolvatCompanionPacketAdmission {
    ZolvatCompanionReplayGuard replay;
    ZolvatCompanionIdempotencyGuard idempotency;

    // Opens the packet (its errors leave both guards untouched), then admits its sequence, then
    // the message's idempotency key with the packet's expiry.
    ZolvatCompanionMessage admit(const ZolvatCompanionEncryptedPacket& packet, UUID sessionID,
                                 const ZolvatCompanionCapabilityLease& lease, UUID audienceDeviceID, UUID authorityDeviceID,
                                 ZolvatCompanionLeaseVerifier& leaseVerifier, const SymmetricKey& key,
                                 std::int64_t nowMilliseconds);
};

}  // namespace zolvat
