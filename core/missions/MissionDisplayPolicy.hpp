#pragma once

#include <optional>

#include "core/missions/Mission.hpp"

namespace zolvat {

namespace MissionDisplayPolicy {

// Whether a mission also keeps the display awake: only when asked for, outside room mode,
// never for private work, and while the user is present unless presence energy saving is off.
bool keepsDisplayAwake(bool keepDisplayAwakeRequested, bool smartPresenceEnergySavingEnabled, bool presenceIsActive,
                       bool roomModeIsActive, std::optional<MissionOrigin> origin);

}  // namespace MissionDisplayPolicy

}  // namespace zolvat
