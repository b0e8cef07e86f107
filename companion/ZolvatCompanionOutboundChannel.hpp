#pragma once

// The local device's half of an open session: numbers its messages, bounds their lifetime,
// refuses what the peer's grant does not cover, and seals them under the session key.

#include <cstdint>

#include "base/SymmetricCrypto.hpp"
#include "base/UUID.hpp"
#include "companion/ZolvatCompanionCapabilityLease.hpp"
#include "companion/ZolvatCompanionEncryptedPacket.hpp"
#include "companion/ZolvatCompanionMessage.hpp"

namespace zolvat {

class ZolvatCompanionOutboundChannel {
public:
    // invalidLease when sender and receiver are the same device, when the grant is not from the
    // receiver to the sender, or when the first sequence number is 0. The grant itself must
    // already have been verified by the caller.
    ZolvatCompanionOutboundChannel(UUID sessionID, UUID senderDeviceID, UUID receiverDeviceID,
                                   ZolvatCompanionCapabilityLease receiverGrant, SymmetricKey key,
                                   std::uint64_t firstSequence);

    // capabilityDenied for a lifetime outside 1...60,000 ms or a message the grant does not
    // cover; then the packet's own sealing errors; invalidSequence once the counter cannot
    // advance. Every refusal leaves the next sequence number unchanged.
    ZolvatCompanionEncryptedPacket seal(const ZolvatCompanionMessage& message, std::int64_t issuedAtMilliseconds,
                                        std::int64_t lifetimeMilliseconds);

    const UUID& sessionID() const { return sessionID_; }
    const UUID& senderDeviceID() const { return senderDeviceID_; }
    const UUID& receiverDeviceID() const { return receiverDeviceID_; }
    const ZolvatCompanionCapabilityLease& receiverGrant() const { return receiverGrant_; }
    std::uint64_t nextSequence() const { return nextSequence_; }

private:
    UUID sessionID_;
    UUID senderDeviceID_;
    UUID receiverDeviceID_;
    ZolvatCompanionCapabilityLease receiverGrant_;
    SymmetricKey key_;
    std::uint64_t nextSequence_;
};

}  // namespace zolvat
