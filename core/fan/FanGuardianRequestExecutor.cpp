/*
 * Turns one request envelope into one response envelope. The request and the guardian's own
 * identity are checked first, the replay guard is asked next, and only an accepted request reaches
 * the providers that supply the answer. Refusals from the different stages are converted to
 * rejection codes and leave through the same reply helper.
 */
#include "core/fan/FanGuardianRequestExecutor.hpp"

#include "core/fan/FanGuardianProtocolValidator.hpp"
#include "core/fan/FanTextChecks.hpp"

namespace zolvat {

namespace {

using RejectionCode = FanGuardianRejectionCode;
using GuardianExecutorCase = FanGuardianValidationError::Case;

// The client sees fewer kinds than the validator knows. An invalid build or service instance of
// the guardian itself has no code of its own and is reported as invalidRequest.
RejectionCode rejectionCode(GuardianExecutorCase kind) {
    switch (kind) {
        case GuardianExecutorCase::incompatibleProtocolVersion: return RejectionCode::incompatibleProtocolVersion;
        case GuardianExecutorCase::requestFromFuture: return RejectionCode::requestFromFuture;
        case GuardianExecutorCase::requestExpired: return RejectionCode::requestExpired;
        default: return RejectionCode::invalidRequest;
    }
}

FanGuardianResponse answer(const FanGuardianRequestEnvelope& envelope, const std::string& build, const UUID& instanceID,
                           const FanGuardianRequestExecutor::Providers& providers) {
    const auto& request = envelope.request.value;
    if (std::holds_alternative<FanGuardianRequest::Health>(request)) {
        // Each result is kept in a local, so the readiness and the reported state below rest on
        // the same reading.
        FanGuardianRecoveryReadState readState = providers.recoveryReadState();
        bool backendReady = providers.recoveryBackendReady();
        FanGuardianJournalState journal = providers.journalState();
        // Readiness is lowered to false unless the read state is qualified: a ready backend with
        // identityChanged is reported as not ready. The client's validator would refuse the health
        // record otherwise.
        return FanGuardianResponse::health(FanGuardianHealth{
            FanGuardianProtocol::version, build, instanceID,
            backendReady && readState == FanGuardianRecoveryReadState::candidateReadQualified, readState, journal});
    }
    if (std::holds_alternative<FanGuardianRequest::RecoveryShape>(request)) {
        auto report = providers.recoveryShapeReport();
        // An empty optional means there is no report to give, which becomes a refusal.
        if (!report) return FanGuardianResponse::rejected(RejectionCode::recoveryShapeUnavailable);
        return FanGuardianResponse::recoveryShape(FanGuardianRecoveryShapeEvidence{build, instanceID, std::move(*report)});
    }
    // Heartbeats and emergency restores need a recovery backend this guardian does not hold.
    return FanGuardianResponse::rejected(RejectionCode::recoveryBackendUnavailable);
}

}  // namespace

namespace FanGuardianRequestExecutor {

FanGuardianResponseEnvelope execute(const FanGuardianRequestEnvelope& envelope, Date now, const std::string& build,
                                    const UUID& instanceID, HardwareHelperReplayGuard& replayGuard,
                                    const Providers& providers) {
    // Stamps the reply with the time passed in, not the time the work ends. If a provider takes 6
    // s from now at 100, a receiver whose clock reads 106 refuses the reply, because its limit is
    // then 101.
    auto reply = [&](FanGuardianResponse response) {
        return FanGuardianResponseEnvelope{envelope.requestID, FanGuardianProtocol::version, now, std::move(response)};
    };
    try {
        FanGuardianProtocolValidator::validateRequest(envelope, now);
        if (!isValidBuildIdentifier(build)) throw FanGuardianValidationError(GuardianExecutorCase::invalidBuild);
        if (instanceID == UUID()) throw FanGuardianValidationError(GuardianExecutorCase::invalidServiceInstance);
    } catch (const FanGuardianValidationError& error) {
        return reply(FanGuardianResponse::rejected(rejectionCode(error.kind())));
    }
    // Admission precedes the providers, so a request rejected later, for example for a missing
    // shape report, has already used its identifier. Trying again takes a new one.
    switch (replayGuard.admit(envelope.requestID, envelope.sentAt, now)) {
        case HardwareHelperReplayDecision::replayed: return reply(FanGuardianResponse::rejected(RejectionCode::replayedRequest));
        case HardwareHelperReplayDecision::saturated:
            return reply(FanGuardianResponse::rejected(RejectionCode::replayWindowSaturated));
        case HardwareHelperReplayDecision::accepted: break;
    }
    // This also covers a provider left unset, since calling an empty std::function throws
    // std::bad_function_call.
    try {
        return reply(answer(envelope, build, instanceID, providers));
    } catch (const std::exception&) {
        // A provider that breaks its promise still gets the requester an answer.
        return reply(FanGuardianResponse::rejected(RejectionCode::invalidRequest));
    }
}

}  // namespace FanGuardianRequestExecutor

}  // namespace zolvat
