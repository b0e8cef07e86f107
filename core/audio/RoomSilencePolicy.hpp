#pragma once

#include <optional>
#include <string_view>
#include <variant>

#include "base/Date.hpp"
#include "core/audio/RoomSilenceRecoveryJournal.hpp"

namespace zolvat {

// What to do with an owned mute when room mode ends.
struct RoomSilenceRestorationDecision {
    // Put this mute state back on the device.
    struct Restore {
        bool muted = false;
        bool operator==(const Restore&) const = default;
    };
    // Leave the device as it is and give up ownership.
    struct Relinquish {
        bool operator==(const Relinquish&) const = default;
    };

    std::variant<Restore, Relinquish> value;

    static RoomSilenceRestorationDecision restore(bool muted) { return {Restore{muted}}; }
    static RoomSilenceRestorationDecision relinquish() { return {Relinquish{}}; }

    bool operator==(const RoomSilenceRestorationDecision&) const = default;
};

// The two decisions of room silence. The application only ever undoes a mute it made itself, on
// the device it made it on, while that mute is still in place: the user's later change wins.
namespace RoomSilencePolicy {

// Nothing when the device is muted already: that silence is the user's, not ours to claim.
std::optional<RoomSilenceOwnership> ownershipToAcquire(std::string_view deviceUID, bool isMuted, Date now);

RoomSilenceRestorationDecision restorationDecision(const RoomSilenceOwnership& ownership,
                                                   std::string_view currentDeviceUID, bool isMuted);

}  // namespace RoomSilencePolicy

}  // namespace zolvat
