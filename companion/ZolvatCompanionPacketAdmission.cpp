/*
 * Decides whether a received packet is new. It is opened first, then its sequence number is
 * admitted for its sender, then the idempotency key if the message has one. The two guards keep
 * their tables between calls, so one admission object has to serve the whole session.
 */
#include "companion/ZolvatCompanionPacketAdmission.hpp"

#include <string>

#include "companion/ZolvatCompanionProtocol.hpp"

namespace zolvat {

void ZolvatCompanionReplayGuard::admit(UUID sender, std::uint64_t sequence) {
    using Case = ZolvatCompanionReplayError::Case;
    if (sequence == 0) throw ZolvatCompanionReplayError(Case::invalidSequence);
    auto known = lastSequenceBySender.find(sender);
    if (known != lastSequenceBySender.end()) {
        if (sequence <= known->second) throw ZolvatCompanionReplayError(Case::replay);
        // The subtraction cannot wrap, as the sequence is larger here. With 10 as the last number,
        // 11 to 1034 pass and 1035 is a gap.
        if (sequence - known->second > maximumSequenceGap) throw ZolvatCompanionReplayError(Case::sequenceGap);
        known->second = sequence;
        return;
    }
    // Senders stay in the table until reset, so with 16 known a seventeenth is refused.
    if (lastSequenceBySender.size() >= maximumSenders) throw ZolvatCompanionReplayError(Case::senderLimitReached);
    // A first number is measured from 0: 1024 passes, 1025 does not.
    if (sequence > maximumSequenceGap) throw ZolvatCompanionReplayError(Case::sequenceGap);
    lastSequenceBySender.emplace(sender, sequence);
}

void ZolvatCompanionIdempotencyGuard::admit(UUID key, std::int64_t expiry, std::int64_t now) {
    using Case = ZolvatCompanionIdempotencyError::Case;
    // A key whose expiry equals now is already forgotten. The map entry goes first because its key
    // is read from the set entry that is erased next.
    while (!keysByExpiry_.empty() && !(now < keysByExpiry_.begin()->first)) {
        expiryByKey_.erase(keysByExpiry_.begin()->second);
        keysByExpiry_.erase(keysByExpiry_.begin());
    }
    if (expiry <= now) throw ZolvatCompanionIdempotencyError(Case::invalidExpiry);
    auto distance = ZolvatCompanionProtocol::exactDifference(expiry, now);
    if (!distance || *distance > ZolvatCompanionProtocol::maximumPacketLifetimeMilliseconds) {
        throw ZolvatCompanionIdempotencyError(Case::invalidExpiry);
    }
    if (expiryByKey_.contains(key)) throw ZolvatCompanionIdempotencyError(Case::replay);
    if (expiryByKey_.size() >= maximumKeys) throw ZolvatCompanionIdempotencyError(Case::capacityReached);
    // Both tables must receive the same pair, or the cleanup above would miss a key.
    expiryByKey_.emplace(key, expiry);
    keysByExpiry_.emplace(expiry, key);
}

ZolvatCompanionMessage ZolvatCompanionPacketAdmission::admit(const ZolvatCompanionEncryptedPacket& packet, UUID sessionID,
                                                             const ZolvatCompanionCapabilityLease& lease,
                                                             UUID audienceDeviceID, UUID authorityDeviceID,
                                                             ZolvatCompanionLeaseVerifier& leaseVerifier,
                                                             const SymmetricKey& key, std::int64_t nowMilliseconds) {
    auto message = packet.open(sessionID, lease, audienceDeviceID, authorityDeviceID, leaseVerifier, key, nowMilliseconds);
    replay.admit(packet.senderDeviceID, packet.sequence);
    // The sequence is already recorded here, so a request refused for its key has still used up
    // its number.
    if (auto idempotencyKey = message.idempotencyKey()) {
        idempotency.admit(*idempotencyKey, packet.expiresAtMilliseconds, nowMilliseconds);
    }
    return message;
}

}  // namespace zolvat
