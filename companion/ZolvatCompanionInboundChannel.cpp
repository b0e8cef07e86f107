/*
 * Receives one peer's packets for one session. The constructor ties the key and the grant to a
 * fixed pair of devices, and open passes a packet from that peer on to admission. The admission
 * state and the lease verifier live as long as the channel, so what one call records limits the
 * calls after it.
 */
#include "companion/ZolvatCompanionInboundChannel.hpp"

#include "base/P256.hpp"
#include "companion/ZolvatCompanionCryptoError.hpp"

namespace zolvat {

namespace {
// The grant is checked before the key is read.
const Bytes& checkedKey(UUID senderDeviceID, UUID receiverDeviceID, const ZolvatCompanionCapabilityLease& receiverGrant,
                        const Bytes& receiverSigningPublicKey) {
    if (senderDeviceID == receiverDeviceID || receiverGrant.authorityDeviceID != receiverDeviceID ||
        receiverGrant.audienceDeviceID != senderDeviceID) {
        throw ZolvatCompanionCryptoError(ZolvatCompanionCryptoError::Case::invalidLease);
    }
    return receiverSigningPublicKey;
}
}  // namespace

// Members are initialized in the order of their declaration, so checkedKey reads the identifiers
// and the grant after they are set; leaseVerifier_ must stay declared below them. It is given the
// member receiverGrant_ because the parameter has been moved from by then.
ZolvatCompanionInboundChannel::ZolvatCompanionInboundChannel(UUID sessionID, UUID senderDeviceID, UUID receiverDeviceID,
                                                             ZolvatCompanionCapabilityLease receiverGrant,
                                                             Bytes receiverSigningPublicKey, SymmetricKey key)
    : sessionID_(sessionID),
      senderDeviceID_(senderDeviceID),
      receiverDeviceID_(receiverDeviceID),
      receiverGrant_(std::move(receiverGrant)),
      leaseVerifier_(checkedKey(senderDeviceID_, receiverDeviceID_, receiverGrant_, receiverSigningPublicKey)),
      key_(std::move(key)) {}

ZolvatCompanionMessage ZolvatCompanionInboundChannel::open(const ZolvatCompanionEncryptedPacket& packet,
                                                           std::int64_t nowMilliseconds) {
    if (packet.senderDeviceID != senderDeviceID_) {
        throw ZolvatCompanionCryptoError(ZolvatCompanionCryptoError::Case::wrongAudience);
    }
    // The sender is passed as the audience and the receiver as the authority, the roles checkedKey
    // tested.
    return admission_.admit(packet, sessionID_, receiverGrant_, senderDeviceID_, receiverDeviceID_,
                            leaseVerifier_, key_, nowMilliseconds);
}

}  // namespace zolvat
