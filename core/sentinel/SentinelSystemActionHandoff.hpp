#pragma once

#include <optional>
#include <string_view>

#include "base/CaseError.hpp"
#include "base/Coding.hpp"
#include "base/Date.hpp"
#include "base/Duration.hpp"
#include "base/EnumText.hpp"
#include "base/UUID.hpp"
#include "core/sentinel/AuthorizedSentinelPlan.hpp"
#include "core/sentinel/SentinelAction.hpp"
#include "core/sentinel/SentinelReceipt.hpp"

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
ZOLVAT_DECLARE_ENUM_TEXT(SentinelSystemActionHandoffState)

// What the handoff hands to whoever performs the sleep or shutdown.
struct SentinelSystemActionExecutionRequest {
    UUID handoffID;
    UUID planID;
    UUID missionID;
    SentinelAction action = SentinelAction::sleepSystem;
    Date requestedAt;

    bool operator==(const SentinelSystemActionExecutionRequest&) const = default;
};

class SentinelSystemActionHandoffError : public CaseError<SentinelSystemActionHandoffError> {
public:
    ZOLVAT_ERROR_CASES(
        actionIsNotSensitive,
        receiptIsNotVerified,
        receiptDoesNotMatchPlan,
        receiptEvidenceDoesNotVerifyCompletion,
        approvalMissingOrMismatched,
        approvalExpiresBeforeCountdown,
        invalidCountdown,
        invalidTransition,
        actionApprovalExpired,
        invalidTransitionDate)
    static constexpr std::string_view textPrefix = "SentinelSystemActionHandoffError.";
    using CaseError::CaseError;
};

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

    static constexpr Seconds minimumCountdown{10};
    static constexpr Seconds maximumCountdown{120};

    // Re-checks everything that entitles the system to act: a sensitive action, the plan's own
    // verified receipt whose final evidence still decides completion, a countdown of 10...120 s
    // and an approval that outlasts it. Throws SentinelSystemActionHandoffError.
    static SentinelSystemActionHandoff make(UUID id, const AuthorizedSentinelPlan& plan, const SentinelReceipt& receipt,
                                            Date createdAt, Seconds countdown);

    // Each transition refuses a time before `transitionedAt` first, and changes nothing when it
    // throws. Before the countdown ends this returns without change.
    void markExecutionReady(Date now);
    SentinelSystemActionExecutionRequest requestExecution(Date now);
    void fail(SentinelSystemActionFailure reason, Date now);
    void cancel(Date now);
    // Only the request this handoff handed out, confirmed no earlier than it was made.
    void confirm(const SentinelSystemActionExecutionRequest& request, Date now);

    bool operator==(const SentinelSystemActionHandoff&) const = default;
};

ZOLVAT_DECLARE_CODING(SentinelSystemActionFailure)
// {"countingDown":{}} and so on.
ZOLVAT_DECLARE_CODING(SentinelSystemActionHandoffState)
// "executionRequestedAt" and "failure" are written only when present; invariants are not
// re-checked on reading.
ZOLVAT_DECLARE_CODING(SentinelSystemActionHandoff)

}  // namespace zolvat
