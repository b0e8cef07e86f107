/*
 * Decides whether a guardian envelope may be acted on, given the receiver's clock. Both entry
 * points run their checks in a fixed order and throw at the first failure, so returning normally
 * means acceptance. A response is also compared with the request it claims to answer, and its
 * payload is then examined by a helper for its kind.
 */
#include "core/fan/FanGuardianProtocolValidator.hpp"

#include "core/fan/FanTextChecks.hpp"
#include "core/helper/PrivilegedServiceReleaseIdentity.hpp"

namespace zolvat {

namespace {

using GuardianProtocolCase = FanGuardianValidationError::Case;
// Exact count: a report of one pass or of three is refused.
constexpr std::int64_t kShapeReadPasses = 2;

[[noreturn]] void failGuardianValidation(GuardianProtocolCase kind) { throw FanGuardianValidationError(kind); }

// A claim of readiness needs a qualified read state. Ready with smcUnavailable fails, while not
// ready passes with any state.
bool isValidHealth(const FanGuardianHealth& health) {
    return health.protocolVersion == FanGuardianProtocol::version && isValidBuildIdentifier(health.build) &&
           health.instanceID != UUID() &&
           (!health.recoveryBackendReady ||
            health.recoveryReadState == FanGuardianRecoveryReadState::candidateReadQualified);
}

// The report must state that it wrote nothing and cannot authorize control. Its time must fit the
// exchange: for a request sent at 100 and checked at 103, generatedAt may lie from 98 to 105.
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
    if (envelope.protocolVersion != FanGuardianProtocol::version) failGuardianValidation(GuardianProtocolCase::incompatibleProtocolVersion);
    // With now at 100, a stamp of 102 passes and 102.1 fails. The negated form also refuses a
    // stamp that compares false with everything, as NaN does; testing for greater than would let
    // it through.
    if (!(envelope.sentAt <= now + FanGuardianProtocol::maximumClockSkew)) failGuardianValidation(GuardianProtocolCase::requestFromFuture);
    if (!(envelope.sentAt >= now - FanGuardianProtocol::maximumMessageAge)) failGuardianValidation(GuardianProtocolCase::requestExpired);
}

void validateResponse(const FanGuardianResponseEnvelope& response, const FanGuardianRequestEnvelope& request, Date now) {
    // Comes first, since the later comparisons mean nothing if the reply belongs to another
    // request.
    if (response.requestID != request.requestID) failGuardianValidation(GuardianProtocolCase::responseMismatch);
    if (response.protocolVersion != FanGuardianProtocol::version) failGuardianValidation(GuardianProtocolCase::incompatibleProtocolVersion);
    if (!(response.sentAt <= now + FanGuardianProtocol::maximumClockSkew)) failGuardianValidation(GuardianProtocolCase::responseFromFuture);
    if (!(response.sentAt >= now - FanGuardianProtocol::maximumMessageAge)) failGuardianValidation(GuardianProtocolCase::responseExpired);
    // Catches a reply stamped before its request that is still fresh enough for the age check.
    // With a request sent at 100 and now at 101, a stamp of 97 passes the limit of 96 above but
    // fails the limit of 98 here.
    if (!(response.sentAt >= request.sentAt - FanGuardianProtocol::maximumClockSkew)) failGuardianValidation(GuardianProtocolCase::responseExpired);

    const auto& answer = response.response.value;
    // Health or shape data sent in answer to a heartbeat or an emergency restore is unexpected, as
    // neither request case matches. A rejection enters neither branch.
    if (const auto* health = std::get_if<FanGuardianResponse::Health>(&answer)) {
        if (!std::holds_alternative<FanGuardianRequest::Health>(request.request.value)) failGuardianValidation(GuardianProtocolCase::unexpectedResponse);
        if (!isValidHealth(health->health)) failGuardianValidation(GuardianProtocolCase::invalidHealth);
    } else if (const auto* shape = std::get_if<FanGuardianResponse::RecoveryShape>(&answer)) {
        if (!std::holds_alternative<FanGuardianRequest::RecoveryShape>(request.request.value)) {
            failGuardianValidation(GuardianProtocolCase::unexpectedResponse);
        }
        if (!isValidShape(shape->evidence, request, now)) failGuardianValidation(GuardianProtocolCase::invalidRecoveryShape);
    }
}

}  // namespace FanGuardianProtocolValidator

}  // namespace zolvat
