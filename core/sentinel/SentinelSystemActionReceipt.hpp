#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/CaseError.hpp"
#include "base/Coding.hpp"
#include "base/Date.hpp"
#include "base/EnumText.hpp"
#include "base/UUID.hpp"
#include "core/sentinel/SentinelAction.hpp"
#include "core/sentinel/SentinelSystemActionHandoff.hpp"

namespace zolvat {

// The only source that may confirm a requested sleep or shutdown.
inline constexpr std::string_view sentinelSystemActionConfirmationSource = "NSWorkspace.lifecycle";

enum class SentinelSystemActionReceiptOutcome {
    cancelledBeforeExecution,
    executionRefused,
    confirmationTimedOut,
    confirmationMismatched,
    confirmationInterrupted,
    confirmedBySystem,
};

ZOLVAT_DECLARE_ENUM_TEXT(SentinelSystemActionReceiptOutcome)

// What happened to one requested sleep or shutdown, from the start of its countdown to its end.
struct SentinelSystemActionReceipt {
    UUID id;
    UUID handoffID;
    UUID planID;
    UUID missionID;
    UUID sentinelReceiptID;
    SentinelAction action = SentinelAction::sleepSystem;
    SentinelSystemActionReceiptOutcome outcome = SentinelSystemActionReceiptOutcome::cancelledBeforeExecution;
    Date countdownStartedAt;
    Date countdownEndedAt;  // the planned end, also when cancelled earlier
    std::optional<Date> executionRequestedAt;
    Date endedAt;
    std::optional<std::string> confirmationSource;

    // The one rule the builder and the decoder both apply: a sensitive action, a timeline in
    // order, and an execution request and confirmation source that fit the outcome.
    bool isValid() const;

    bool operator==(const SentinelSystemActionReceipt&) const = default;
};

class SentinelSystemActionReceiptError : public CaseError<SentinelSystemActionReceiptError> {
public:
    ZOLVAT_ERROR_CASES(
        handoffNotTerminal,
        invalidTimeline,
        missingFailure,
        unexpectedExecutionRequest,
        missingExecutionRequest,
        invalidConfirmationSource)
    static constexpr std::string_view textPrefix = "SentinelSystemActionReceiptError.";
    using CaseError::CaseError;
};

namespace SentinelSystemActionReceiptBuilder {

// The receipt of a terminal handoff; a source passed for a cancelled or failed handoff is
// dropped. Throws SentinelSystemActionReceiptError.
SentinelSystemActionReceipt build(const SentinelSystemActionHandoff& handoff,
                                  const std::optional<std::string>& confirmationSource);

}  // namespace SentinelSystemActionReceiptBuilder

ZOLVAT_DECLARE_CODING(SentinelSystemActionReceiptOutcome)
// Reading refuses a receipt that breaks isValid ("Invalid Sentinel system-action receipt").
ZOLVAT_DECLARE_CODING(SentinelSystemActionReceipt)

}  // namespace zolvat
