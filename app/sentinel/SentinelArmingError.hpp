#pragma once

#include <optional>
#include <string>

#include "app/MissionStartRefusal.hpp"
#include "base/CaseError.hpp"

namespace zolvat {

// Why the controller refused to arm a sentinel.
class SentinelArmingError : public CaseError<SentinelArmingError> {
public:
    ZOLVAT_ERROR_CASES(
        sensitiveActionUnavailable,  // reserved: arming never raises it
        sensitiveActionApprovalRequired,
        systemActionInProgress,
        notificationPermissionDenied,
        sleepAssertionUnavailable,
        // The keep-awake lock found no descriptor left to be held by.
        descriptorsExhausted,
        // The battery floor or the thermal guard refuses the mission as it refuses every start.
        startRefusedForSafety)
    static constexpr std::string_view textPrefix = "SentinelArmingError.";
    using CaseError::CaseError;
    explicit SentinelArmingError(MissionStartRefusal refusal)
        : CaseError(Case::startRefusedForSafety, caseText(Case::startRefusedForSafety, refusal.title())),
          startRefusal_(std::move(refusal)) {}

    // The start's refusal behind startRefusedForSafety.
    const std::optional<MissionStartRefusal>& startRefusal() const { return startRefusal_; }

    // What the draft card tells the user, localized.
    std::string userMessage() const;

private:
    std::optional<MissionStartRefusal> startRefusal_;
};

}  // namespace zolvat
