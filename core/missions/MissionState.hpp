#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "base/Coding.hpp"
#include "base/EnumText.hpp"

namespace zolvat {

// The lifecycle of a mission; `completed` and `aborted` are terminal.
enum class MissionState { draft, validating, armed, running, waiting, atRisk, recovering, completed, aborted };

// What moves a mission from one state to the next (see MissionStateMachine).
enum class MissionEvent {
    requestValidation,
    validationPassed,
    start,
    wait,
    resume,
    riskDetected,
    beginRecovery,
    recover,
    complete,
    abort,
};

inline constexpr std::array<MissionState, 9> allMissionStates{
    MissionState::draft,   MissionState::validating, MissionState::armed,
    MissionState::running, MissionState::waiting,    MissionState::atRisk,
    MissionState::recovering, MissionState::completed, MissionState::aborted,
};

inline constexpr std::array<MissionEvent, 10> allMissionEvents{
    MissionEvent::requestValidation, MissionEvent::validationPassed, MissionEvent::start,
    MissionEvent::wait,              MissionEvent::resume,           MissionEvent::riskDetected,
    MissionEvent::beginRecovery,     MissionEvent::recover,          MissionEvent::complete,
    MissionEvent::abort,
};

// A finished mission accepts no further event, not even `abort`.
inline bool isTerminal(MissionState state) {
    return state == MissionState::completed || state == MissionState::aborted;
}

ZOLVAT_DECLARE_ENUM_TEXT(MissionState)
ZOLVAT_DECLARE_ENUM_TEXT(MissionEvent)

ZOLVAT_DECLARE_CODING(MissionState)
ZOLVAT_DECLARE_CODING(MissionEvent)

}  // namespace zolvat
