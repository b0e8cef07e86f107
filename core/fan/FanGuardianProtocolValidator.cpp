#include "core/fan/FanGuardianProtocolValidator.hpp"

#include "core/fan/FanTextChecks.hpp"
#include "core/helper/PrivilegedServiceReleaseIdentity.hpp"

namespace zolvat {

namespace {

using Case = FanGuardianValidationError::Case;
constexpr std::int64_t kShapeReadPasses = 2;

[[noreturn]] void fail(Case kind) { throw FanGuardianValidationError(kind); }

bool isValidHealth(const FanGuardianHealth& health) {
    return health.protocolVersion == FanGuardianProtocol::version && isValidBuildIdentifier(health.build) &&
           health.instanceID != UUID() &&
           (!health.recoveryBackendReady ||
            health.recoveryReadState == FanGuardianRecoveryReadState::candidateReadQualified);
}

bool isValidShape(const FanGuardianRecoveryShapeEvidence& evidence, const FanGuardianRequestEnvelope& request,
                  Date now) {
    const FanRecoveryShapeDiscoveryReport& report = evidence.report;
    return isValidBuildIdentifier(evidence.guardianBuild) && evidence.guardianInstanceID != UUID() &&
           report.helperBuild == PrivilegedServiceReleaseIdentity::helperBuild &&
           report.readPassCount == kShapeReadPasses && !report.writesPerformed && !report.canAuthorizeControl &&
           report.generatedAt <= now + FanGuardianProtocol::maximumClockSkew &&
           report.generatedAt >= request.sentAt - FanGuardianProtocol::maximumClockSkew;
}

}  // namespace

namespace FanGuardianProtocolValidator {

void validateRequest(const FanGuardianRequestEnvelope& envelope, Date now) {
    if (envelope.protocolVersion != FanGuardianProtocol::version) fail(Case::incompatibleProtocolVersion);
    if (!(envelope.sentAt <= now + FanGuardianProtocol::maximumClockSkew)) fail(Case::requestFromFuture);
    if (!(envelope.sentAt >= now - FanGuardianProtocol::maximumMessageAge)) fail(Case::requestExpired);
}

void validateResponse(const FanGuardianResponseEnvelope& response, const FanGuardianRequestEnvelope& request, Date now) {
    if (response.requestID != request.requestID) fail(Case::responseMismatch);
    if (response.protocolVersion != FanGuardianProtocol::version) fail(Case::incompatibleProtocolVersion);
    if (!(response.sentAt <= now + FanGuardianProtocol::maximumClockSkew)) fail(Case::responseFromFuture);
    if (!(response.sentAt >= now - FanGuardianProtocol::maximumMessageAge)) fail(Case::responseExpired);
    if (!(response.sentAt >= request.sentAt - FanGuardianProtocol::maximumClockSkew)) fail(Case::responseExpired);

    const auto& answer = response.response.value;
    if (const auto* health = std::get_if<FanGuardianResponse::Health>(&answer)) {
        if (!std::holds_alternative<FanGuardianRequest::Health>(request.request.value)) fail(Case::unexpectedResponse);
        if (!isValidHealth(health->health)) fail(Case::invalidHealth);
    } else if (const auto* shape = std::get_if<FanGuardianResponse::RecoveryShape>(&answer)) {
        if (!std::holds_alternative<FanGuardianRequest::RecoveryShape>(request.request.value)) {
            fail(Case::unexpectedResponse);
        }
        if (!isValidShape(shape->evidence, request, now)) fail(Case::invalidRecoveryShape);
    }
}

}  // namespace FanGuardianProtocolValidator

}  // namespace zolvat
