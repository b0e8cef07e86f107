/*
 * Holds the state machine for one sensitive action, from a verified receipt to its end. make
 * creates a handoff only when plan, receipt, evidence, countdown and approval agree. The state
 * then goes from countingDown to executionReady to executionRequested, and from there to confirmed
 * or failed; cancelled can be reached from the first two. Each transition checks its date and the
 * current state before it writes anything, so a refused one leaves the handoff as it was.
 * transitionedAt holds the time of the last change and is the lower bound for the next.
 */
#include "core/sentinel/SentinelSystemActionHandoff.hpp"

#include "base/RecordCoding.hpp"
#include "core/sentinel/SentinelPolicyEngine.hpp"

namespace zolvat {

namespace {
using HandoffState = SentinelSystemActionHandoffState;
using HandoffCase = SentinelSystemActionHandoffError::Case;

constexpr std::array<std::string_view, 4> kHandoffFailureNames{
    "executionRefused", "confirmationTimedOut", "confirmationMismatched", "confirmationInterrupted",
};
// Besides giving the enumerators their text, these names are the keys that decode accepts for a
// state.
constexpr std::array<std::string_view, 6> kHandoffStateNames{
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

[[noreturn]] void refuseHandoff(HandoffCase kind) { throw SentinelSystemActionHandoffError(kind); }
}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(SentinelSystemActionFailure, kHandoffFailureNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(SentinelSystemActionFailure)
ZOLVAT_DEFINE_ENUM_TEXT(SentinelSystemActionHandoffState, kHandoffStateNames)

SentinelSystemActionHandoff SentinelSystemActionHandoff::make(UUID id, const AuthorizedSentinelPlan& plan,
                                                              const SentinelReceipt& receipt, Date createdAt,
                                                              Seconds countdown) {
    if (!isSensitive(plan.action)) refuseHandoff(HandoffCase::actionIsNotSensitive);
    if (receipt.outcome != SentinelReceiptOutcome::verified) refuseHandoff(HandoffCase::receiptIsNotVerified);
    // The receipt must carry the plan's own identifiers and action, and must have ended no later
    // than the handoff is created.
    if (receipt.planID != plan.id || receipt.missionID != plan.missionID || receipt.requestedAction != plan.action ||
        !(receipt.endedAt <= createdAt)) {
        refuseHandoff(HandoffCase::receiptDoesNotMatchPlan);
    }
    // A verified outcome alone proves nothing: its final evidence must still decide completion.
    if (SentinelPolicyEngine::decide(plan, receipt.finalEvidence, receipt.endedAt) !=
        SentinelDecision::complete(plan.action)) {
        refuseHandoff(HandoffCase::receiptEvidenceDoesNotVerifyCompletion);
    }
    // Written so that NaN fails too.
    if (!(countdown >= minimumCountdown && countdown <= maximumCountdown)) refuseHandoff(HandoffCase::invalidCountdown);
    const auto& approval = plan.actionApproval;
    if (!approval || approval->action != plan.action || !(approval->approvedAt <= createdAt)) {
        refuseHandoff(HandoffCase::approvalMissingOrMismatched);
    }
    Date countdownEndsAt = createdAt + countdown;
    // The approval must outlast the countdown, because an action that becomes ready at the end
    // could otherwise never be requested. With countdownEndsAt at 130, an approval that expires at
    // 130 is refused and one that expires at 131 is accepted.
    if (!(approval->expiresAt > countdownEndsAt)) refuseHandoff(HandoffCase::approvalExpiresBeforeCountdown);

    // The values follow the declaration order of the members. transitionedAt starts as createdAt,
    // so no transition can be dated before the creation, and the last two, the request time and
    // the failure, start empty.
    return SentinelSystemActionHandoff{id,          plan.id,         plan.missionID,
                                       receipt.id,  plan.action,     createdAt,
                                       countdownEndsAt, approval->expiresAt, HandoffState::countingDown,
                                       createdAt,   std::nullopt,    std::nullopt};
}

void SentinelSystemActionHandoff::markExecutionReady(Date now) {
    if (now < transitionedAt) refuseHandoff(HandoffCase::invalidTransitionDate);
    if (state != HandoffState::countingDown) refuseHandoff(HandoffCase::invalidTransition);
    // Being early is no error: the state stays countingDown, and the caller has to read it to
    // learn whether the countdown was due.
    if (now < countdownEndsAt) return;
    // Reached when the first call after the countdown comes late, at or past the end of the
    // approval. The state is still countingDown then, so cancel remains possible.
    if (now >= approvalExpiresAt) refuseHandoff(HandoffCase::actionApprovalExpired);
    state = HandoffState::executionReady;
    transitionedAt = now;
}

SentinelSystemActionExecutionRequest SentinelSystemActionHandoff::requestExecution(Date now) {
    if (now < transitionedAt) refuseHandoff(HandoffCase::invalidTransitionDate);
    if (state != HandoffState::executionReady) refuseHandoff(HandoffCase::invalidTransition);
    // Checked again because time may have passed since markExecutionReady, whose own check covered
    // only its own moment.
    if (now >= approvalExpiresAt) refuseHandoff(HandoffCase::actionApprovalExpired);
    state = HandoffState::executionRequested;
    transitionedAt = now;
    // The same now goes into transitionedAt, executionRequestedAt and the returned request.
    // confirm relies on this when it compares the request's time with transitionedAt.
    executionRequestedAt = now;
    return SentinelSystemActionExecutionRequest{id, planID, missionID, action, now};
}

void SentinelSystemActionHandoff::fail(SentinelSystemActionFailure reason, Date now) {
    if (now < transitionedAt) refuseHandoff(HandoffCase::invalidTransitionDate);
    // Failure reasons describe what happened to a request, so a handoff that has not yet asked for
    // execution can be cancelled but not failed.
    if (state != HandoffState::executionRequested) refuseHandoff(HandoffCase::invalidTransition);
    state = HandoffState::failed;
    transitionedAt = now;
    failure = reason;
}

void SentinelSystemActionHandoff::cancel(Date now) {
    if (now < transitionedAt) refuseHandoff(HandoffCase::invalidTransitionDate);
    // Cancelling is possible until the request is issued; from then on only confirm or fail ends
    // the handoff.
    if (state != HandoffState::countingDown && state != HandoffState::executionReady) refuseHandoff(HandoffCase::invalidTransition);
    state = HandoffState::cancelled;
    transitionedAt = now;
}

void SentinelSystemActionHandoff::confirm(const SentinelSystemActionExecutionRequest& request, Date now) {
    if (now < transitionedAt) refuseHandoff(HandoffCase::invalidTransitionDate);
    // Each field has to agree, so a request from another handoff is refused even if it names the
    // same action. transitionedAt still equals the request time here, since nothing changes it
    // while the state is executionRequested.
    bool matches = request.handoffID == id && request.planID == planID && request.missionID == missionID &&
                   request.action == action && request.requestedAt == transitionedAt && now >= request.requestedAt;
    if (state != HandoffState::executionRequested || !matches) refuseHandoff(HandoffCase::invalidTransition);
    state = HandoffState::confirmed;
    transitionedAt = now;
}

// A state is written as an object with the case name as its single key and an empty object as the
// value, for example {"countingDown":{}}.
void Coding<SentinelSystemActionHandoffState>::encode(Encoder& encoder, const SentinelSystemActionHandoffState& value) {
    encoder.object();
    encoder.setMember(toString(value), JSONObject());
}

SentinelSystemActionHandoffState Coding<SentinelSystemActionHandoffState>::decode(const Decoder& decoder) {
    std::string caseName = decodeCaseKey(decoder, std::vector<std::string_view>(kHandoffStateNames.begin(), kHandoffStateNames.end()));
    // The payload gets its own decoder with the case name added to the path, so that it is read at
    // its nested position. The lookup is dereferenced directly because caseName came from this
    // same object.
    Decoder payload(*decoder.object().find(caseName), decoder.options(), decoder.pathAppending(CodingKey::key(caseName)));
    payload.object();  // its members mean nothing, but it must be an object
    // Dereferencing relies on caseName being one of kHandoffStateNames, the list that was passed
    // to decodeCaseKey and that also defines the text of the enum.
    return *fromString<SentinelSystemActionHandoffState>(caseName);
}

void Coding<SentinelSystemActionHandoff>::encode(Encoder& encoder, const SentinelSystemActionHandoff& value) {
    kHandoffFields.encode(encoder, value);
}
SentinelSystemActionHandoff Coding<SentinelSystemActionHandoff>::decode(const Decoder& decoder) {
    return kHandoffFields.decode(decoder);
}

}  // namespace zolvat
