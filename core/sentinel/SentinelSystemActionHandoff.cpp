#include "core/sentinel/SentinelSystemActionHandoff.hpp"

#include "base/RecordCoding.hpp"
#include "core/sentinel/SentinelPolicyEngine.hpp"

namespace zolvat {

namespace {
using State = SentinelSystemActionHandoffState;
using ErrorCase = SentinelSystemActionHandoffError::Case;

constexpr std::array<std::string_view, 4> kFailureNames{
    "executionRefused", "confirmationTimedOut", "confirmationMismatched", "confirmationInterrupted",
};
constexpr std::array<std::string_view, 6> kStateNames{
    "countingDown", "executionReady", "executionRequested", "cancelled", "confirmed", "failed",
};

const auto kHandoffFields = recordFields<SentinelSystemActionHandoff>(
    field("id", &SentinelSystemActionHandoff::id), field("planID", &SentinelSystemActionHandoff::planID),
    field("missionID", &SentinelSystemActionHandoff::missionID),
    field("receiptID", &SentinelSystemActionHandoff::receiptID), field("action", &SentinelSystemActionHandoff::action),
    field("createdAt", &SentinelSystemActionHandoff::createdAt),
    field("countdownEndsAt", &SentinelSystemActionHandoff::countdownEndsAt),
    field("approvalExpiresAt", &SentinelSystemActionHandoff::approvalExpiresAt),
    field("state", &SentinelSystemActionHandoff::state),
    field("transitionedAt", &SentinelSystemActionHandoff::transitionedAt),
    field("executionRequestedAt", &SentinelSystemActionHandoff::executionRequestedAt),
    field("failure", &SentinelSystemActionHandoff::failure));

[[noreturn]] void refuse(ErrorCase kind) { throw SentinelSystemActionHandoffError(kind); }
}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(SentinelSystemActionFailure, kFailureNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(SentinelSystemActionFailure)
ZOLVAT_DEFINE_ENUM_TEXT(SentinelSystemActionHandoffState, kStateNames)

SentinelSystemActionHandoff SentinelSystemActionHandoff::make(UUID id, const AuthorizedSentinelPlan& plan,
                                                              const SentinelReceipt& receipt, Date createdAt,
                                                              Seconds countdown) {
    if (!isSensitive(plan.action)) refuse(ErrorCase::actionIsNotSensitive);
    if (receipt.outcome != SentinelReceiptOutcome::verified) refuse(ErrorCase::receiptIsNotVerified);
    if (receipt.planID != plan.id || receipt.missionID != plan.missionID || receipt.requestedAction != plan.action ||
        !(receipt.endedAt <= createdAt)) {
        refuse(ErrorCase::receiptDoesNotMatchPlan);
    }
    // A verified outcome alone proves nothing: its final evidence must still decide completion.
    if (SentinelPolicyEngine::decide(plan, receipt.finalEvidence, receipt.endedAt) !=
        SentinelDecision::complete(plan.action)) {
        refuse(ErrorCase::receiptEvidenceDoesNotVerifyCompletion);
    }
    // Written so that NaN fails too.
    if (!(countdown >= minimumCountdown && countdown <= maximumCountdown)) refuse(ErrorCase::invalidCountdown);
    const auto& approval = plan.actionApproval;
    if (!approval || approval->action != plan.action || !(approval->approvedAt <= createdAt)) {
        refuse(ErrorCase::approvalMissingOrMismatched);
    }
    Date countdownEndsAt = createdAt + countdown;
    if (!(approval->expiresAt > countdownEndsAt)) refuse(ErrorCase::approvalExpiresBeforeCountdown);

    return SentinelSystemActionHandoff{id,          plan.id,         plan.missionID,
                                       receipt.id,  plan.action,     createdAt,
                                       countdownEndsAt, approval->expiresAt, State::countingDown,
                                       createdAt,   std::nullopt,    std::nullopt};
}

void SentinelSystemActionHandoff::markExecutionReady(Date now) {
    if (now < transitionedAt) refuse(ErrorCase::invalidTransitionDate);
    if (state != State::countingDown) refuse(ErrorCase::invalidTransition);
    if (now < countdownEndsAt) return;
    if (now >= approvalExpiresAt) refuse(ErrorCase::actionApprovalExpired);
    state = State::executionReady;
    transitionedAt = now;
}

SentinelSystemActionExecutionRequest SentinelSystemActionHandoff::requestExecution(Date now) {
    if (now < transitionedAt) refuse(ErrorCase::invalidTransitionDate);
    if (state != State::executionReady) refuse(ErrorCase::invalidTransition);
    if (now >= approvalExpiresAt) refuse(ErrorCase::actionApprovalExpired);
    state = State::executionRequested;
    transitionedAt = now;
    executionRequestedAt = now;
    return SentinelSystemActionExecutionRequest{id, planID, missionID, action, now};
}

void SentinelSystemActionHandoff::fail(SentinelSystemActionFailure reason, Date now) {
    if (now < transitionedAt) refuse(ErrorCase::invalidTransitionDate);
    if (state != State::executionRequested) refuse(ErrorCase::invalidTransition);
    state = State::failed;
    transitionedAt = now;
    failure = reason;
}

void SentinelSystemActionHandoff::cancel(Date now) {
    if (now < transitionedAt) refuse(ErrorCase::invalidTransitionDate);
    if (state != State::countingDown && state != State::executionReady) refuse(ErrorCase::invalidTransition);
    state = State::cancelled;
    transitionedAt = now;
}

void SentinelSystemActionHandoff::confirm(const SentinelSystemActionExecutionRequest& request, Date now) {
    if (now < transitionedAt) refuse(ErrorCase::invalidTransitionDate);
    bool matches = request.handoffID == id && request.planID == planID && request.missionID == missionID &&
                   request.action == action && request.requestedAt == transitionedAt && now >= request.requestedAt;
    if (state != State::executionRequested || !matches) refuse(ErrorCase::invalidTransition);
    state = State::confirmed;
    transitionedAt = now;
}

void Coding<SentinelSystemActionHandoffState>::encode(Encoder& encoder, const SentinelSystemActionHandoffState& value) {
    encoder.object();
    encoder.setMember(toString(value), JSONObject());
}

SentinelSystemActionHandoffState Coding<SentinelSystemActionHandoffState>::decode(const Decoder& decoder) {
    std::string caseName = decodeCaseKey(decoder, std::vector<std::string_view>(kStateNames.begin(), kStateNames.end()));
    Decoder payload(*decoder.object().find(caseName), decoder.options(), decoder.pathAppending(CodingKey::key(caseName)));
    payload.object();  // its members mean nothing, but it must be an object
    return *fromString<SentinelSystemActionHandoffState>(caseName);
}

void Coding<SentinelSystemActionHandoff>::encode(Encoder& encoder, const SentinelSystemActionHandoff& value) {
    kHandoffFields.encode(encoder, value);
}
SentinelSystemActionHandoff Coding<SentinelSystemActionHandoff>::decode(const Decoder& decoder) {
    return kHandoffFields.decode(decoder);
}

}  // namespace zolvat
