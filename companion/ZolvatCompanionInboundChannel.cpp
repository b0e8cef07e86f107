#include "companion/ZolvatCompanionInboundChannel.hpp"

#include "base/P256.hpp"
#include "companion/ZolvatCompanionCryptoError.hpp"

namespace zolvat {

ZolvatCompanionInboundChannel::ZolvatCompanionInboundChannel(UUID sessionID, UUID senderDeviceID, UUID receiverDeviceID,
                                                             ZolvatCompanionCapabilityLease receiverGrant,
                                                             Bytes receiverSigningPublicKey, SymmetricKey key)
    : sessionID_(sessionID),
      senderDeviceID_(senderDeviceID),
      receiverDeviceID_(receiverDeviceID),
      receiverGrant_(std::move(receiverGrant)),
      receiverSigningPublicKey_(std::move(receiverSigningPublicKey)),
      key_(std::move(key)) {
    if (senderDeviceID_ == receiverDeviceID_ || receiverGrant_.authorityDeviceID != receiverDeviceID_ ||
        receiverGrant_.audienceDeviceID != senderDeviceID_) {
        throw ZolvatCompanionCryptoError(ZolvatCompanionCryptoError::Case::invalidLease);
    }
    (void)P256SigningPublicKey::fromX963Representation(receiverSigningPublicKey_);
}

ZolvatCompanionMessage ZolvatCompanionInboundChannel::open(const ZolvatCompanionEncryptedPacket& packet,
                                                           std::int64_t nowMilliseconds) {
    if (packet.senderDeviceID != senderDeviceID_) {
        throw ZolvatCompanionCryptoError(ZolvatCompanionCryptoError::Case::wrongAudience);
    }
    return admission_.admit(packet, sessionID_, receiverGrant_, senderDeviceID_, receiverDeviceID_,
                            receiverSigningPublicKey_, key_, nowMilliseconds);
}

}  // namespace zolvat
