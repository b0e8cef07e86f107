#pragma once

// The rules of the hardware helper protocol, in one place: the helper checks every request with
// them, the application every reply against the request it sent.

#include <cstdint>
#include <string_view>

#include "base/CaseError.hpp"
#include "base/Date.hpp"
#include "core/helper/HardwareHelperEnvelopes.hpp"
#include "core/helper/PrivilegedServiceReleaseIdentity.hpp"

namespace zolvat {

class HardwareHelperValidationError : public CaseError<HardwareHelperValidationError> {
public:
    ZOLVAT_ERROR_CASES(
        requestMismatch,
        unexpectedResponse,
        incompatibleProtocolVersion,
        requestFromFuture,
        requestExpired,
        responseFromFuture,
        responseExpired,
        tooManySamples,
        duplicateSampleIdentity,
        disallowedMetric,
        disallowedProvenance,
        incompleteCapabilityMatrix,
        inconsistentCapabilityMatrix,
        invalidCapabilityAssessment,
        missingSensorChannel,
        incompleteProbeEvidence,
        duplicateProbeEvidence,
        inconsistentProbeEvidence,
        invalidFanHardwareEnvelope,
        invalidTemperatureHardwareEnvelope,
        invalidBuildIdentifier,
        invalidServiceInstance,
        invalidGuardianEvidence,
        invalidGuardianRecoveryShape)
    using CaseError::CaseError;
};

namespace HardwareHelperProtocolValidator {

inline constexpr std::int64_t protocolVersion = HardwareHelperProtocol::currentVersion;
inline constexpr double maximumClockSkew = 5;
inline constexpr double maximumRequestAge = 15;
inline constexpr double maximumResponseAge = 15;
inline constexpr double maximumSampleAge = 30;
inline constexpr double maximumProbeSampleSkew = 5;
inline constexpr double maximumCombinedProbeSkew = 15;
inline constexpr std::int64_t maximumSamplesPerResponse = 256;

// Version, then not more than 5 s ahead of now, then not more than 15 s old. Every bound is
// inclusive. Throws HardwareHelperValidationError.
void validate(const HardwareHelperRequestEnvelope& request, Date now);

// A reply against the request it answers: identifier, versions, freshness, kind, then the payload
// of the kind. A `rejected` reply passes. Throws the first HardwareHelperValidationError found.
void validate(const HardwareHelperResponseEnvelope& response, const HardwareHelperRequestEnvelope& request, Date now);

}  // namespace HardwareHelperProtocolValidator

}  // namespace zolvat
