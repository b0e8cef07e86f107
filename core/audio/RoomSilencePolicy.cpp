/*
 * Decides whether a mute may be claimed and later whether it may be undone, working from the
 * passed values alone and touching no device.
 */
#include "core/audio/RoomSilencePolicy.hpp"

#include <string>

namespace zolvat::RoomSilencePolicy {

std::optional<RoomSilenceOwnership> ownershipToAcquire(std::string_view deviceUID, bool isMuted, Date now) {
    if (isMuted) return std::nullopt;
    return RoomSilenceOwnership{std::string(deviceUID), false, now};
}

RoomSilenceRestorationDecision restorationDecision(const RoomSilenceOwnership& ownership,
                                                   std::string_view currentDeviceUID, bool isMuted) {
    // Both conditions must hold: another current device, or one already unmuted, ends in
    // relinquishing.
    if (currentDeviceUID == ownership.deviceUID && isMuted) {
        return RoomSilenceRestorationDecision::restore(ownership.originalMuted);
    }
    return RoomSilenceRestorationDecision::relinquish();
}

}  // namespace zolvat::RoomSilencePolicy
