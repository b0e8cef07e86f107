#include "core/sentinel/SentinelSystemActionReceipt.hpp"

#include "base/RecordCoding.hpp"

namespace zolvat {

namespace {
using Outcome = SentinelSystemActionReceiptOutcome;
using State = SentinelSystemActionHandoffState;
using ErrorCase = SentinelSystemActionReceiptError::Case;

constexpr std::array<std::string_view, 6> kOutcomeNames{
    "cancelledBeforeExecution", "executionRefused",        "confirmationTimedOut",
    "confirmationMismatched",   "confirmationInterrupted", "confirmedBySystem",
};

const auto kReceiptFields = recordFields<SentinelSystemActionReceipt>(
    field("id", &SentinelSystemActionReceipt::id), field("handoffID", &SentinelSystemActionReceipt::handoffID),
    field("planID", &SentinelSystemActionReceipt::planID), field("missionID", &SentinelSystemActionReceipt::missionID),
    field("sentinelReceiptID", &SentinelSystemActionReceipt::sentinelReceiptID),
    field("action", &SentinelSystemActionReceipt::action), field("outcome", &SentinelSystemActionReceipt::outcome),
    field("countdownStartedAt", &SentinelSystemActionReceipt::countdownStartedAt),
    field("countdownEndedAt", &SentinelSystemActionReceipt::countdownEndedAt),
    field("executionRequestedAt", &SentinelSystemActionReceipt::executionRequestedAt),
    field("endedAt", &SentinelSystemActionReceipt::endedAt),
    field("confirmationSource", &SentinelSystemActionReceipt::confirmationSource));

Outcome outcomeOf(SentinelSystemActionFailure failure) {
    switch (failure) {
        case SentinelSystemActionFailure::executionRefused: return Outcome::executionRefused;
        case SentinelSystemActionFailure::confirmationTimedOut: return Outcome::confirmationTimedOut;
        case SentinelSystemActionFailure::confirmationMismatched: return Outcome::confirmationMismatched;
        case SentinelSystemActionFailure::confirmationInterrupted: return Outcome::confirmationInterrupted;
    }
    return Outcome::executionRefused;
}

// countdownEndedAt <= executionRequestedAt <= endedAt, when execution was requested.
bool executionRequestFits(const std::optional<Date>& requestedAt, Date countdownEndedAt, Date endedAt) {
    return requestedAt && countdownEndedAt <= *requestedAt && *requestedAt <= endedAt;
}
}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(SentinelSystemActionReceiptOutcome, kOutcomeNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(SentinelSystemActionReceiptOutcome)

bool SentinelSystemActionReceipt::isValid() const {
    if (!isSensitive(action)) return false;
    if (!(countdownEndedAt >= countdownStartedAt) || !(endedAt >= countdownStartedAt)) return false;
    switch (outcome) {
        case Outcome::cancelledBeforeExecution: return !executionRequestedAt && !confirmationSource;
        case Outcome::executionRefused:
        case Outcome::confirmationTimedOut:
        case Outcome::confirmationMismatched:
        case Outcome::confirmationInterrupted:
            return executionRequestFits(executionRequestedAt, countdownEndedAt, endedAt) && !confirmationSource;
        case Outcome::confirmedBySystem:
            return executionRequestFits(executionRequestedAt, countdownEndedAt, endedAt) &&
                   confirmationSource == sentinelSystemActionConfirmationSource;
    }
    return false;
}

namespace SentinelSystemActionReceiptBuilder {

SentinelSystemActionReceipt build(const SentinelSystemActionHandoff& handoff,
                                  const std::optional<std::string>& confirmationSource) {
    if (!isTerminal(handoff.state)) throw SentinelSystemActionReceiptError(ErrorCase::handoffNotTerminal);

    Outcome outcome = Outcome::cancelledBeforeExecution;
    std::optional<std::string> source;
    switch (handoff.state) {
        case State::cancelled:
            if (handoff.executionRequestedAt) throw SentinelSystemActionReceiptError(ErrorCase::unexpectedExecutionRequest);
            outcome = Outcome::cancelledBeforeExecution;
            break;
        case State::confirmed:
            if (!handoff.executionRequestedAt) throw SentinelSystemActionReceiptError(ErrorCase::missingExecutionRequest);
            if (confirmationSource != sentinelSystemActionConfirmationSource) {
                throw SentinelSystemActionReceiptError(ErrorCase::invalidConfirmationSource);
            }
            outcome = Outcome::confirmedBySystem;
            source = confirmationSource;
            break;
        default:  // failed
            if (!handoff.executionRequestedAt) throw SentinelSystemActionReceiptError(ErrorCase::missingExecutionRequest);
            if (!handoff.failure) throw SentinelSystemActionReceiptError(ErrorCase::missingFailure);
            outcome = outcomeOf(*handoff.failure);
            break;
    }

    bool timelineInOrder = handoff.countdownEndsAt >= handoff.createdAt && handoff.transitionedAt >= handoff.createdAt &&
                           (!handoff.executionRequestedAt ||
                            executionRequestFits(handoff.executionRequestedAt, handoff.countdownEndsAt,
                                                 handoff.transitionedAt));
    if (!timelineInOrder) throw SentinelSystemActionReceiptError(ErrorCase::invalidTimeline);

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
    if (!receipt.isValid()) throw SentinelSystemActionReceiptError(ErrorCase::invalidTimeline);
    return receipt;
}

}  // namespace SentinelSystemActionReceiptBuilder

void Coding<SentinelSystemActionReceipt>::encode(Encoder& encoder, const SentinelSystemActionReceipt& value) {
    kReceiptFields.encode(encoder, value);
}

SentinelSystemActionReceipt Coding<SentinelSystemActionReceipt>::decode(const Decoder& decoder) {
    SentinelSystemActionReceipt receipt = kReceiptFields.decode(decoder);
    if (!receipt.isValid()) {
        throw DecodingError(DecodingError::Case::dataCorrupted, decoder.pathAppending(CodingKey::key("outcome")),
                            "Invalid Sentinel system-action receipt");
    }
    return receipt;
}

}  // namespace zolvat
