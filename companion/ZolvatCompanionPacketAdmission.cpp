#include "companion/ZolvatCompanionPacketAdmission.hpp"

#include <string>

#include "companion/ZolvatCompanionProtocol.hpp"

namespace zolvat {

namespace {

std::string_view caseName(ZolvatCompanionReplayError::Case kind) {
    using Case = ZolvatCompanionReplayError::Case;
    switch (kind) {
        case Case::invalidSequence: return "invalidSequence";
        case Case::replay: return "replay";
        case Case::sequenceGap: return "sequenceGap";
        case Case::senderLimitReached: return "senderLimitReached";
    }
    return "unknown";
}

std::string_view caseName(ZolvatCompanionIdempotencyError::Case kind) {
    using Case = ZolvatCompanionIdempotencyError::Case;
    switch (kind) {
        case Case::replay: return "replay";
        case Case::capacityReached: return "capacityReached";
        case Case::invalidExpiry: return "invalidExpiry";
    }
    return "unknown";
}

}  // namespace

ZolvatCompanionReplayError::ZolvatCompanionReplayError(Case kind)
    : Error("ZolvatCompanionReplayError." + std::string(caseName(kind))), kind_(kind) {}

ZolvatCompanionIdempotencyError::ZolvatCompanionIdempotencyError(Case kind)
    : Error("ZolvatCompanionIdempotencyError." + std::string(caseName(kind))), kind_(kind) {}

void ZolvatCompanionReplayGuard::admit(UUID sender, std::uint64_t sequence) {
    using Case = ZolvatCompanionReplayError::Case;
    if (sequence == 0) throw ZolvatCompanionReplayError(Case::invalidSequence);
    auto known = lastSequenceBySender.find(sender);
    if (known != lastSequenceBySender.end()) {
        if (sequence <= known->second) throw ZolvatCompanionReplayError(Case::replay);
        if (sequence - known->second > maximumSequenceGap) throw ZolvatCompanionReplayError(Case::sequenceGap);
        known->second = sequence;
        return;
    }
    if (lastSequenceBySender.size() >= maximumSenders) throw ZolvatCompanionReplayError(Case::senderLimitReached);
    if (sequence > maximumSequenceGap) throw ZolvatCompanionReplayError(Case::sequenceGap);
    lastSequenceBySender.emplace(sender, sequence);
}

void ZolvatCompanionIdempotencyGuard::admit(UUID key, std::int64_t expiry, std::int64_t now) {
    using Case = ZolvatCompanionIdempotencyError::Case;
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
    if (auto idempotencyKey = message.idempotencyKey()) {
        idempotency.admit(*idempotencyKey, packet.expiresAtMilliseconds, nowMilliseconds);
    }
    return message;
}

}  // namespace zolvat
