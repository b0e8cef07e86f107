/*
 * Turns a handoff that has reached a terminal state into a receipt, and writes and reads that
 * receipt as a keyed record. The builder first derives an outcome from the handoff's state, then
 * checks the order of its dates, then copies its fields and runs isValid on the result. Decoding
 * runs the same isValid, so a receipt from either path meets one rule, while encoding writes the
 * value unchecked. A change to isValid therefore also decides which stored receipts can still be
 * read.
 */
#include "core/sentinel/SentinelSystemActionReceipt.hpp"

#include "base/RecordCoding.hpp"

namespace zolvat {

namespace {
using ActionOutcome = SentinelSystemActionReceiptOutcome;
using ReceiptHandoffState = SentinelSystemActionHandoffState;
using ActionReceiptCase = SentinelSystemActionReceiptError::Case;

// Same order as the enumerators in the header. These texts are also the stored form, so renaming
// one affects receipts already written.
constexpr std::array<std::string_view, 6> kActionOutcomeNames{
    "cancelledBeforeExecution", "executionRefused",        "confirmationTimedOut",
    "confirmationMismatched",   "confirmationInterrupted", "confirmedBySystem",
};

const auto kActionReceiptFields = recordFields<SentinelSystemActionReceipt>(
    field("id", &SentinelSystemActionReceipt::id), field("handoffID", &SentinelSystemActionReceipt::handoffID),
    field("planID", &SentinelSystemActionReceipt::planID), field("missionID", &SentinelSystemActionReceipt::missionID),
    field("sentinelReceiptID", &SentinelSystemActionReceipt::sentinelReceiptID),
    field("action", &SentinelSystemActionReceipt::action), field("outcome", &SentinelSystemActionReceipt::outcome),
    field("countdownStartedAt", &SentinelSystemActionReceipt::countdownStartedAt),
    field("countdownEndedAt", &SentinelSystemActionReceipt::countdownEndedAt),
    field("executionRequestedAt", &SentinelSystemActionReceipt::executionRequestedAt),
    field("endedAt", &SentinelSystemActionReceipt::endedAt),
    field("confirmationSource", &SentinelSystemActionReceipt::confirmationSource));

// Each failure reason maps to the outcome of the same name, so a new reason needs a new outcome
// and a branch in isValid as well.
ActionOutcome outcomeOf(SentinelSystemActionFailure failure) {
    switch (failure) {
        case SentinelSystemActionFailure::executionRefused: return ActionOutcome::executionRefused;
        case SentinelSystemActionFailure::confirmationTimedOut: return ActionOutcome::confirmationTimedOut;
        case SentinelSystemActionFailure::confirmationMismatched: return ActionOutcome::confirmationMismatched;
        case SentinelSystemActionFailure::confirmationInterrupted: return ActionOutcome::confirmationInterrupted;
    }
    // No named reason gets here; this only gives a result for a value outside the enumeration.
    return ActionOutcome::executionRefused;
}

// countdownEndedAt <= executionRequestedAt <= endedAt, when execution was requested.
bool executionRequestFits(const std::optional<Date>& requestedAt, Date countdownEndedAt, Date endedAt) {
    // An absent request does not fit, so a caller that permits absence has to test for it first,
    // as build does. Both bounds are inclusive: with a countdown ending at 100, a request at 100
    // and an end at 100 fit, and a request at 99 does not.
    return requestedAt && countdownEndedAt <= *requestedAt && *requestedAt <= endedAt;
}
}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(SentinelSystemActionReceiptOutcome, kActionOutcomeNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(SentinelSystemActionReceiptOutcome)

bool SentinelSystemActionReceipt::isValid() const {
    if (!isSensitive(action)) return false;
    // Both dates are compared with the start only, not with each other. A cancellation 4 s into a
    // 10 s countdown has endedAt before countdownEndedAt and is still valid; outcomes that need a
    // request get the stricter order below.
    if (!(countdownEndedAt >= countdownStartedAt) || !(endedAt >= countdownStartedAt)) return false;
    switch (outcome) {
        case ActionOutcome::cancelledBeforeExecution: return !executionRequestedAt && !confirmationSource;
        case ActionOutcome::executionRefused:
        case ActionOutcome::confirmationTimedOut:
        case ActionOutcome::confirmationMismatched:
        case ActionOutcome::confirmationInterrupted:
            return executionRequestFits(executionRequestedAt, countdownEndedAt, endedAt) && !confirmationSource;
        case ActionOutcome::confirmedBySystem:
            // An empty optional never equals the constant, so a missing source is refused just
            // like a wrong one.
            return executionRequestFits(executionRequestedAt, countdownEndedAt, endedAt) &&
                   confirmationSource == sentinelSystemActionConfirmationSource;
    }
    return false;
}

namespace SentinelSystemActionReceiptBuilder {

SentinelSystemActionReceipt build(const SentinelSystemActionHandoff& handoff,
                                  const std::optional<std::string>& confirmationSource) {
    // Must come before the switch, whose default branch treats whatever is left as failed.
    if (!isTerminal(handoff.state)) throw SentinelSystemActionReceiptError(ActionReceiptCase::handoffNotTerminal);

    ActionOutcome outcome = ActionOutcome::cancelledBeforeExecution;
    std::optional<std::string> source;
    switch (handoff.state) {
        case ReceiptHandoffState::cancelled:
            // A recorded request would contradict an outcome that says execution was never
            // reached.
            if (handoff.executionRequestedAt) throw SentinelSystemActionReceiptError(ActionReceiptCase::unexpectedExecutionRequest);
            outcome = ActionOutcome::cancelledBeforeExecution;
            break;
        case ReceiptHandoffState::confirmed:
            if (!handoff.executionRequestedAt) throw SentinelSystemActionReceiptError(ActionReceiptCase::missingExecutionRequest);
            // Also throws when no source was passed, because an empty optional compares unequal to
            // the constant.
            if (confirmationSource != sentinelSystemActionConfirmationSource) {
                throw SentinelSystemActionReceiptError(ActionReceiptCase::invalidConfirmationSource);
            }
            outcome = ActionOutcome::confirmedBySystem;
            // The one branch that keeps the caller's source. Elsewhere it stays empty, which
            // isValid demands for those outcomes.
            source = confirmationSource;
            break;
        default:  // failed
            if (!handoff.executionRequestedAt) throw SentinelSystemActionReceiptError(ActionReceiptCase::missingExecutionRequest);
            // Reading a stored handoff does not re-check its invariants, so a failed one can
            // arrive without a reason.
            if (!handoff.failure) throw SentinelSystemActionReceiptError(ActionReceiptCase::missingFailure);
            outcome = outcomeOf(*handoff.failure);
            break;
    }

    // Without a request only the start bounds the other dates. With creation at 0, countdown end
    // at 10 and a transition at 15, a request at 12 passes and one at 8 throws invalidTimeline.
    bool timelineInOrder = handoff.countdownEndsAt >= handoff.createdAt && handoff.transitionedAt >= handoff.createdAt &&
                           (!handoff.executionRequestedAt ||
                            executionRequestFits(handoff.executionRequestedAt, handoff.countdownEndsAt,
                                                 handoff.transitionedAt));
    if (!timelineInOrder) throw SentinelSystemActionReceiptError(ActionReceiptCase::invalidTimeline);

    // The values are matched to members by position, and neighbours share the types UUID and Date,
    // so a swapped pair would still compile. Keep this list in the header's member order.
    SentinelSystemActionReceipt receipt{UUID::random(),
                                        handoff.id,
                                        handoff.planID,
                                        handoff.missionID,
                                        handoff.receiptID,
                                        handoff.action,
                                        outcome,
                                        handoff.createdAt,
                                        handoff.countdownEndsAt,
                                        handoff.executionRequestedAt,
                                        handoff.transitionedAt,
                                        std::move(source)};
    // Repeats the date and source rules through isValid and adds the one not tested above, that
    // the action is sensitive. A breach of that one is reported as invalidTimeline too.
    if (!receipt.isValid()) throw SentinelSystemActionReceiptError(ActionReceiptCase::invalidTimeline);
    return receipt;
}

}  // namespace SentinelSystemActionReceiptBuilder

void Coding<SentinelSystemActionReceipt>::encode(Encoder& encoder, const SentinelSystemActionReceipt& value) {
    kActionReceiptFields.encode(encoder, value);
}

SentinelSystemActionReceipt Coding<SentinelSystemActionReceipt>::decode(const Decoder& decoder) {
    SentinelSystemActionReceipt receipt = kActionReceiptFields.decode(decoder);
    // The error path names "outcome" whichever rule was broken, so it does not tell which field is
    // at fault.
    if (!receipt.isValid()) {
        throw DecodingError(DecodingError::Case::dataCorrupted, decoder.pathAppending(CodingKey::key("outcome")),
                            "Invalid Sentinel system-action receipt");
    }
    return receipt;
}

}  // namespace zolvat
