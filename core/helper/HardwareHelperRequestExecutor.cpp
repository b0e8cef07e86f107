/*
 * Answers one request envelope with one response envelope. The executor validates first, then
 * admits the identifier to the replay guard, then calls at most one provider, and hands the result
 * to the read-only service, which picks the payload for the kind asked. The order matters:
 * admission before validation would let invalid requests fill the guard's table, and a provider
 * called before admission would do its work for repeats too. Answers and refusals alike are built
 * by one envelope helper.
 */
#include "core/helper/HardwareHelperRequestExecutor.hpp"

#include "core/helper/HardwareHelperProtocolValidator.hpp"
#include "core/helper/HardwareSensorCapabilityReducer.hpp"

namespace zolvat {

namespace {

// Stamps the answer with the helper's own protocol version, not the request's, and with the same
// `now` the request was judged by.
HardwareHelperResponseEnvelope envelope(const HardwareHelperRequestEnvelope& request, Date now,
                                        HardwareHelperResponse response) {
    return {request.requestID, HardwareHelperProtocol::currentVersion, now, std::move(response)};
}

HardwareHelperResponseEnvelope rejected(const HardwareHelperRequestEnvelope& request, Date now,
                                        HardwareHelperRejectionCode code) {
    return envelope(request, now, HardwareHelperResponse::rejected(code));
}

// The request check; the rejection to answer when it fails.
std::optional<HardwareHelperRejectionCode> refusal(const HardwareHelperRequestEnvelope& request, Date now) {
    // validate reports by throwing, and the exception becomes a value here: a request sent 20 s
    // before `now` is past the 15 s limit, throws requestExpired and comes back as that rejection
    // code.
    try {
        HardwareHelperProtocolValidator::validate(request, now);
        return std::nullopt;
    } catch (const std::exception& error) {
        return HardwareHelperReadOnlyService::rejectionCode(error);
    }
}

}  // namespace

HardwareHelperProbeBundle HardwareHelperProbeBundle::make(HardwareSensorSnapshot snapshot) {
    // Reduced before the return statement, because the snapshot is moved from there.
    HardwareHelperCapabilities capabilities = HardwareSensorCapabilityReducer::capabilities(snapshot, std::nullopt);
    return {std::move(snapshot), std::move(capabilities)};
}

HardwareHelperRejectionCode HardwareHelperReadOnlyService::rejectionCode(const std::exception& error) {
    using Case = HardwareHelperValidationError::Case;
    // The pointer form of the cast gives null for an exception of another type instead of
    // throwing.
    const auto* validation = dynamic_cast<const HardwareHelperValidationError*>(&error);
    if (validation == nullptr) return HardwareHelperRejectionCode::invalidRequest;
    switch (validation->kind()) {
        case Case::incompatibleProtocolVersion: return HardwareHelperRejectionCode::incompatibleProtocolVersion;
        case Case::requestFromFuture: return HardwareHelperRejectionCode::requestFromFuture;
        case Case::requestExpired: return HardwareHelperRejectionCode::requestExpired;
        default: return HardwareHelperRejectionCode::invalidRequest;
    }
}

HardwareHelperResponseEnvelope HardwareHelperReadOnlyService::respond(
    const HardwareHelperRequestEnvelope& request, Date now, const std::string& build, const UUID& instanceID,
    const HardwareHelperCapabilities& capabilities, const std::optional<HardwareSensorSnapshot>& sensorSnapshot,
    const std::optional<FanGuardianRelayEvidence>& guardianEvidence,
    const std::optional<FanGuardianRecoveryShapeRelayEvidence>& guardianRecoveryShape) {
    // Checked here too, since this function can be called without the executor. When the executor
    // calls it, the request and `now` are the ones it has already checked.
    if (auto code = refusal(request, now)) return rejected(request, now, *code);
    using R = HardwareHelperResponse;
    switch (request.request) {
        case HardwareHelperRequest::health:
            return envelope(request, now, R::health(HardwareHelperProtocol::currentVersion, build, instanceID));
        case HardwareHelperRequest::guardianHealth:
            return envelope(request, now,
                            R::guardianHealth(guardianEvidence.value_or(FanGuardianRelayEvidence::unavailable(now))));
        case HardwareHelperRequest::guardianRecoveryShape:
            return envelope(request, now,
                            R::guardianRecoveryShape(guardianRecoveryShape.value_or(
                                FanGuardianRecoveryShapeRelayEvidence::unavailable(now))));
        case HardwareHelperRequest::capabilities: return envelope(request, now, R::capabilities(capabilities));
        case HardwareHelperRequest::readSensors:
            return envelope(request, now,
                            R::sensorSnapshot(sensorSnapshot.value_or(HardwareSensorSnapshot::unavailable(now))));
    }
    // Every enumerator returns above, so only a value outside the enum gets here.
    return rejected(request, now, HardwareHelperRejectionCode::invalidRequest);
}

HardwareHelperResponseEnvelope HardwareHelperRequestExecutor::respond(
    const HardwareHelperRequestEnvelope& request, Date now, const std::string& build, const UUID& instanceID,
    HardwareHelperReplayGuard& replayGuard, const GuardianHealthProvider& guardianHealth,
    const GuardianRecoveryShapeProvider& guardianRecoveryShape, const ProbeProvider& probe) {
    // Checked before the guard is consulted, so an invalid request is never recorded.
    if (auto code = refusal(request, now)) return rejected(request, now, *code);
    // An accepted identifier stays recorded whatever the provider then yields, so asking again
    // within the retention window takes a new identifier.
    switch (replayGuard.admit(request.requestID, request.sentAt, now)) {
        case HardwareHelperReplayDecision::replayed:
            return rejected(request, now, HardwareHelperRejectionCode::replayedRequest);
        case HardwareHelperReplayDecision::saturated:
            return rejected(request, now, HardwareHelperRejectionCode::replayWindowSaturated);
        case HardwareHelperReplayDecision::accepted: break;
    }

    // At most one of these is filled. An empty one is either not read for the kind asked or is
    // answered with its `unavailable` form.
    std::optional<HardwareSensorSnapshot> snapshot;
    std::optional<FanGuardianRelayEvidence> guardianEvidence;
    std::optional<FanGuardianRecoveryShapeRelayEvidence> shapeEvidence;
    switch (request.request) {
        case HardwareHelperRequest::guardianHealth:
            // Calling an empty std::function throws std::bad_function_call, so a missing provider
            // is skipped and the evidence stays empty. The other two providers are tested for the
            // same reason.
            if (guardianHealth) guardianEvidence = guardianHealth();
            break;
        case HardwareHelperRequest::guardianRecoveryShape:
            if (guardianRecoveryShape) shapeEvidence = guardianRecoveryShape();
            break;
        case HardwareHelperRequest::readSensors:
            // Only the snapshot travels; the bundle's own matrix is not sent.
            if (probe) snapshot = probe().snapshot;
            break;
        // Both are answered from values already at hand, so no provider runs.
        case HardwareHelperRequest::health:
        case HardwareHelperRequest::capabilities: break;
    }
    return HardwareHelperReadOnlyService::respond(request, now, build, instanceID,
                                                  HardwareHelperCapabilities::transportOnly(), snapshot,
                                                  guardianEvidence, shapeEvidence);
}

}  // namespace zolvat
