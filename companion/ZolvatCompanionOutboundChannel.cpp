/*
 * Seals messages to one peer under one session key and gives each packet the next sequence number.
 * The constructor fixes the devices, the grant and the first number; seal then tests the lifetime,
 * the capability, the grant's expiry and the packet's end time before it encrypts. nextSequence_
 * is the one member seal changes, and it takes no lock, so calls on one channel must not overlap
 * or two packets could get the same number.
 */
#include "companion/ZolvatCompanionOutboundChannel.hpp"

#include <limits>

#include "companion/ZolvatCompanionCryptoError.hpp"
#include "companion/ZolvatCompanionPacketAdmission.hpp"
#include "companion/ZolvatCompanionProtocol.hpp"

namespace zolvat {

ZolvatCompanionOutboundChannel::ZolvatCompanionOutboundChannel(UUID sessionID, UUID senderDeviceID, UUID receiverDeviceID,
                                                               ZolvatCompanionCapabilityLease receiverGrant,
                                                               SymmetricKey key, std::uint64_t firstSequence)
    : sessionID_(sessionID),
      senderDeviceID_(senderDeviceID),
      receiverDeviceID_(receiverDeviceID),
      receiverGrant_(std::move(receiverGrant)),
      key_(std::move(key)),
      nextSequence_(firstSequence) {
    // Tests the member, since the parameter receiverGrant has been moved from. A first number of 0
    // is refused because the receiver's replay guard rejects 0.
    if (senderDeviceID_ == receiverDeviceID_ || receiverGrant_.authorityDeviceID != receiverDeviceID_ ||
        receiverGrant_.audienceDeviceID != senderDeviceID_ || firstSequence == 0) {
        throw ZolvatCompanionCryptoError(ZolvatCompanionCryptoError::Case::invalidLease);
    }
}

ZolvatCompanionEncryptedPacket ZolvatCompanionOutboundChannel::seal(const ZolvatCompanionMessage& message,
                                                                    std::int64_t issuedAtMilliseconds,
                                                                    std::int64_t lifetimeMilliseconds) {
    if (lifetimeMilliseconds < 1 || lifetimeMilliseconds > ZolvatCompanionProtocol::maximumPacketLifetimeMilliseconds ||
        !receiverGrant_.grants(message.requiredCapability())) {
        throw ZolvatCompanionCryptoError(ZolvatCompanionCryptoError::Case::capabilityDenied);
    }
    // The receiver's grant is what the packet is sealed under: once it has run out, nothing more
    // is sent under it, as the receiver would not open it.
    if (issuedAtMilliseconds >= receiverGrant_.expiresAtMilliseconds) {
        throw ZolvatCompanionCryptoError(ZolvatCompanionCryptoError::Case::expired);
    }
    std::int64_t expiresAt = 0;
    // Signed overflow is undefined in C++, so the addition is checked: an issue time 10 below the
    // 64-bit maximum with a lifetime of 60,000 gives invalidPacket, not a wrapped expiry.
    if (__builtin_add_overflow(issuedAtMilliseconds, lifetimeMilliseconds, &expiresAt)) {
        throw ZolvatCompanionCryptoError(ZolvatCompanionCryptoError::Case::invalidPacket);
    }
    auto packet = ZolvatCompanionEncryptedPacket::seal(message, sessionID_, senderDeviceID_, nextSequence_,
                                                       issuedAtMilliseconds, expiresAt, receiverGrant_.id, key_);
    // The packet with the largest number is sealed but not returned, as a step to 0 would start
    // the numbering again under the same key. The highest number handed out is therefore the
    // maximum less one.
    if (nextSequence_ == std::numeric_limits<std::uint64_t>::max()) {
        throw ZolvatCompanionReplayError(ZolvatCompanionReplayError::Case::invalidSequence);
    }
    ++nextSequence_;
    return packet;
}

}  // namespace zolvat
