/*
 * Combines the request flags and the mission's origin into one yes or no, holding no state.
 */
#include "core/missions/MissionDisplayPolicy.hpp"

namespace zolvat::MissionDisplayPolicy {

bool keepsDisplayAwake(bool keepDisplayAwakeRequested, bool smartPresenceEnergySavingEnabled, bool presenceIsActive,
                       bool roomModeIsActive, std::optional<MissionOrigin> origin) {
    // An absent origin differs from privateWork, so it does not block.
    return keepDisplayAwakeRequested && !roomModeIsActive && origin != MissionOrigin::privateWork &&
           (presenceIsActive || !smartPresenceEnergySavingEnabled);
}

}  // namespace zolvat::MissionDisplayPolicy
