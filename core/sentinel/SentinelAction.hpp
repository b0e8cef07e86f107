#pragma once

#include <optional>
#include <string_view>

#include "base/Coding.hpp"
#include "base/EnumText.hpp"

namespace zolvat {

// What an authorized sentinel plan does once every clause is satisfied.
enum class SentinelAction { finishMission, finishMissionAndNotify, sleepSystem, requestShutdown };

ZOLVAT_DECLARE_ENUM_TEXT(SentinelAction)

// Sleep and shutdown need the user's separate approval and go through a cancellable handoff.
inline bool isSensitive(SentinelAction action) {
    return action == SentinelAction::sleepSystem || action == SentinelAction::requestShutdown;
}

ZOLVAT_DECLARE_CODING(SentinelAction)

}  // namespace zolvat
