#pragma once

#include <string>

#include "base/Error.hpp"

namespace zolvat {

// Why the controller refused to arm a sentinel.
class SentinelArmingError : public Error {
public:
    enum class Case {
        sensitiveActionUnavailable,  // reserved: arming never raises it
        sensitiveActionApprovalRequired,
        systemActionInProgress,
        notificationPermissionDenied,
        sleepAssertionUnavailable,
    };

    explicit SentinelArmingError(Case kind);
    Case kind() const { return kind_; }
    bool operator==(const SentinelArmingError& other) const { return kind_ == other.kind_; }

    // What the draft card tells the user, localized.
    std::string userMessage() const;

private:
    Case kind_;
};

}  // namespace zolvat
