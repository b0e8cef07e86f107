#pragma once

#include "base/CaseError.hpp"
#include "core/sentinel/SentinelSystemActionHandoff.hpp"
#include "platform/SystemPowerControl.hpp"

namespace zolvat {

class SentinelSystemActionExecutionError : public CaseError<SentinelSystemActionExecutionError> {
public:
    ZOLVAT_ERROR_CASES(unsupportedAction, sleepRefused, shutdownRequestFailed)
    static constexpr std::string_view textPrefix = "SentinelSystemActionExecutionError.";
    using CaseError::CaseError;
};

// Performs a sentinel's sleep or shutdown request.
class SentinelSystemActionExecuting {
public:
    // Runs at most once, on any thread, when a request that was accepted is refused after all
    // (the user's Cancel in a confirmation whose answer is seen).
    using RefusedLater = platform::SystemPowerControl::RefusedLater;

    virtual ~SentinelSystemActionExecuting() = default;
    // Returns when the system accepted the request and throws when it did not. Acceptance is not
    // confirmation: only the will-sleep or will-power-off notice confirms the action.
    virtual void execute(const SentinelSystemActionExecutionRequest& request, RefusedLater refusedLater) = 0;
};

// Sleep goes to power management; shutdown asks the login session for its confirmation dialog,
// where the user can still cancel. Any other action fails at once.
class SentinelSystemActionExecutor final : public SentinelSystemActionExecuting {
public:
    // How long delivering the shutdown request may take.
    static constexpr double shutdownRequestTimeoutSeconds = 5;

    explicit SentinelSystemActionExecutor(platform::SystemPowerControl& power) : power_(power) {}

    void execute(const SentinelSystemActionExecutionRequest& request, RefusedLater refusedLater) override;

private:
    platform::SystemPowerControl& power_;
};

}  // namespace zolvat
