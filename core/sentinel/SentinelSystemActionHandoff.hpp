#pragma once

#include <optional>
#include <string_view>

#include "base/Date.hpp"
#include "base/EnumText.hpp"
#include "base/UUID.hpp"
#include "core/sentinel/SentinelAction.hpp"

namespace zolvat {

// countingDown, executionReady and executionRequested are pending; the other three terminal.
enum class SentinelSystemActionHandoffState {
    countingDown,
    executionReady,
    executionRequested,
    cancelled,
    confirmed,
    failed,
};

inline bool isTerminal(SentinelSystemActionHandoffState state) {
    return state == SentinelSystemActionHandoffState::cancelled ||
           state == SentinelSystemActionHandoffState::confirmed || state == SentinelSystemActionHandoffState::failed;
}

// Why a handoff failed after execution was requested.
enum class SentinelSystemActionFailure {
    executionRefused,
    confirmationTimedOut,
    confirmationMismatched,
    confirmationInterrupted,
};

ZOLVAT_DECLARE_ENUM_TEXT(SentinelSystemActionFailure)

// The countdown-and-confirmation record through which a verified plan's sleep or shutdown is
// carried out.
struct SentinelSystemActionHandoff {
    UUID id;
    UUID planID;
    UUID missionID;
    UUID receiptID;  // the verified sentinel receipt that entitles the action
    SentinelAction action = SentinelAction::sleepSystem;
    Date createdAt;  // the countdown starts here
    Date countdownEndsAt;
    Date approvalExpiresAt;
    SentinelSystemActionHandoffState state = SentinelSystemActionHandoffState::countingDown;
    Date transitionedAt;  // the latest transition
    std::optional<Date> executionRequestedAt;
    std::optional<SentinelSystemActionFailure> failure;  // only in state failed

    bool operator==(const SentinelSystemActionHandoff&) const = default;
};

}  // namespace zolvat
