#pragma once

// The peer's half of an open session as the local device receives it: a packet must come from
// the expected sender, then pass admission (opening, sequence, idempotency key).

#include <cstdint>

#include "base/Bytes.hpp"
#include "base/SymmetricCrypto.hpp"
#include "base/UUID.hpp"
#include "companion/ZolvatCompanionCapabilityLease.hpp"
#include "companion/ZolvatCompanionEncryptedPacket.hpp"
#include "companion/ZolvatCompanionLeaseVerifier.hpp"
#include "companion/ZolvatCompanionMessage.hpp"
#include "companion/ZolvatCompanionPacketAdmission.hpp"

namespace zolvat {

class ZolvatCompanionInboundChannel {
public:
    // invalidLease when sender and receiver are the same device or the grant is not from the
    // receiver to the sender; then the library's key error for a public key that is not P-256.
    ZolvatCompanionInboundChannel(UUID sessionID, UUID senderDeviceID, UUID receiverDeviceID,
                                  ZolvatCompanionCapabilityLease receiverGrant, Bytes receiverSigningPublicKey,
                                  SymmetricKey key);

    // wrongAudience for a packet from another device, before any other check; then admission.
    ZolvatCompanionMessage open(const ZolvatCompanionEncryptedPacket& packet, std::int64_t nowMilliseconds);

    const UUID& sessionID() const { return sessionID_; }
    const UUID& senderDeviceID() const { return senderDeviceID_; }
    const UUID& receiverDeviceID() const { return receiverDeviceID_; }
    const ZolvatCompanionPacketAdmission& admission() const { return admission_; }

private:
    UUID sessionID_;
    UUID senderDeviceID_;
    UUID receiverDeviceID_;
    ZolvatCompanionCapabilityLease receiverGrant_;
    ZolvatCompanionLeaseVerifier leaseVerifier_;
    SymmetricKey key_;
    ZolvatCompanionPacketAdmission admission_;
};

}  // namespace zolvat
