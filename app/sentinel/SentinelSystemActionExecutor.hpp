#pragma once

#include "base/CaseError.hpp"
#include "base/Coding.hpp"
#include "base/EnumText.hpp"
#include "core/sentinel/SentinelSystemActionHandoff.hpp"
#include "platform/SystemPowerControl.hpp"
#include "platform/Workspace.hpp"

namespace zolvat {

class SentinelSystemActionExecutionError : public CaseError<SentinelSystemActionExecutionError> {
public:
    ZOLVAT_ERROR_CASES(unsupportedAction, sleepRefused, shutdownRequestFailed, sessionNotActive)
    static constexpr std::string_view textPrefix = "SentinelSystemActionExecutionError.";
    using CaseError::CaseError;
};

// Where an accepted request waits for its confirmation, which says whether the program can still
// take it back.
enum class SentinelSystemActionRequestHold {
    // Power management took the sleep; nothing of it is left to close.
    sentToTheSystem,
    // The program's own shutdown confirmation, which `withdraw` closes as its Cancel.
    ownConfirmation,
    // The session's own shutdown dialog: the user's to answer there; it cannot be withdrawn.
    sessionDialog,
};

ZOLVAT_DECLARE_ENUM_TEXT(SentinelSystemActionRequestHold)
ZOLVAT_DECLARE_RAW_TEXT_CODING(SentinelSystemActionRequestHold)

// Performs a sentinel's sleep or shutdown request.
class SentinelSystemActionExecuting {
public:
    // Runs at most once, on any thread, when a request that was accepted is refused after all
    // (the user's Cancel in a confirmation whose answer is seen).
    using RefusedLater = platform::SystemPowerControl::RefusedLater;

    virtual ~SentinelSystemActionExecuting() = default;
    // Returns where the request waits when the system accepted it and throws when it did not.
    // Acceptance is not confirmation: only the will-sleep or will-power-off notice confirms it.
    virtual SentinelSystemActionRequestHold execute(const SentinelSystemActionExecutionRequest& request,
                                                    RefusedLater refusedLater) = 0;
    // Closes the program's own shutdown confirmation while it is open, as its Cancel.
    virtual void withdraw() = 0;
};

// Sleep goes to power management; shutdown asks the login session for its confirmation dialog,
// where the user can still cancel. Any other action fails at once, and so does every action while
// the owner's session is not the one at the machine: the machine is then another user's to sleep
// or shut down, and the countdown ran on a screen nobody saw.
class SentinelSystemActionExecutor final : public SentinelSystemActionExecuting {
public:
    // How long delivering the shutdown request may take.
    static constexpr double shutdownRequestTimeoutSeconds = 5;

    SentinelSystemActionExecutor(platform::SystemPowerControl& power, const platform::Workspace& workspace)
        : power_(power), workspace_(workspace) {}

    SentinelSystemActionRequestHold execute(const SentinelSystemActionExecutionRequest& request,
                                            RefusedLater refusedLater) override;
    void withdraw() override { power_.withdrawShutdownConfirmation(); }

private:
    platform::SystemPowerControl& power_;
    const platform::Workspace& workspace_;
};

}  // namespace zolvat
