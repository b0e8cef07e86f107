#pragma once

#include <optional>
#include <string_view>
#include <variant>

#include "base/CaseError.hpp"
#include "base/Date.hpp"
#include "base/Duration.hpp"
#include "core/sentinel/SentinelSystemActionHandoff.hpp"
#include "core/sentinel/SentinelSystemActionReceipt.hpp"

namespace zolvat {

// The result of one time step.
struct SentinelSystemActionCoordinatorEffect {
    struct RequestExecution {
        SentinelSystemActionExecutionRequest request;
        bool operator==(const RequestExecution&) const = default;
    };
    struct RecordReceipt {
        SentinelSystemActionReceipt receipt;
        bool operator==(const RecordReceipt&) const = default;
    };
    struct None {
        bool operator==(const None&) const = default;
    };

    std::variant<RequestExecution, RecordReceipt, None> value;

    static SentinelSystemActionCoordinatorEffect none() { return {None{}}; }

    bool operator==(const SentinelSystemActionCoordinatorEffect&) const = default;
};

class SentinelSystemActionCoordinatorError : public CaseError<SentinelSystemActionCoordinatorError> {
public:
    ZOLVAT_ERROR_CASES(
        invalidConfirmationTimeout,
        noPendingExecution,
        executionRequestMismatch,
        confirmationSourceMismatch)
    static constexpr std::string_view textPrefix = "SentinelSystemActionCoordinatorError.";
    using CaseError::CaseError;
};

// Drives one handoff from its countdown through the execution request to its receipt, adding the
// wait for the system's confirmation. A plain value: times come from the caller, and a step that
// throws may leave its earlier changes in the value, so callers work on a copy.
class SentinelSystemActionCoordinator {
public:
    static constexpr std::string_view confirmationSource = sentinelSystemActionConfirmationSource;
    static constexpr Seconds minimumConfirmationTimeout{30};
    static constexpr Seconds maximumConfirmationTimeout{300};

    // Throws SentinelSystemActionCoordinatorError (the timeout, checked first) or any creation
    // error of the handoff.
    SentinelSystemActionCoordinator(const AuthorizedSentinelPlan& plan, const SentinelReceipt& receipt, Date createdAt,
                                    Seconds countdown, Seconds confirmationTimeout);

    const SentinelSystemActionHandoff& handoff() const { return handoff_; }
    Seconds confirmationTimeout() const { return confirmationTimeout_; }
    const std::optional<SentinelSystemActionExecutionRequest>& pendingRequest() const { return pendingRequest_; }
    SentinelSystemActionHandoffState state() const { return handoff_.state; }

    // What is left of the countdown while counting down; zero otherwise.
    Seconds remainingCountdown(Date now) const;

    // Ends a due countdown with an execution request, and a request that waited the whole
    // confirmation timeout with a confirmationTimedOut receipt.
    SentinelSystemActionCoordinatorEffect advance(Date now);
    SentinelSystemActionReceipt cancel(Date now);
    SentinelSystemActionReceipt recordExecutionRefused(const SentinelSystemActionExecutionRequest& request, Date now);
    SentinelSystemActionReceipt recordInterruption(Date now);
    // A different observed action is a result (confirmationMismatched), not an error.
    SentinelSystemActionReceipt confirm(SentinelAction observedAction, std::string_view source, Date now);

    bool operator==(const SentinelSystemActionCoordinator&) const = default;

private:
    SentinelSystemActionReceipt failPending(SentinelSystemActionFailure failure, Date now);

    SentinelSystemActionHandoff handoff_;
    Seconds confirmationTimeout_{0};
    std::optional<SentinelSystemActionExecutionRequest> pendingRequest_;
};

}  // namespace zolvat
