#pragma once

#include <string>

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
        sleepAssertionUnavailable)
    static constexpr std::string_view textPrefix = "SentinelArmingError.";
    using CaseError::CaseError;

    // What the draft card tells the user, localized.
    std::string userMessage() const;
};

}  // namespace zolvat
