#pragma once

#include "core/fan/FanGuardianEnvelopes.hpp"

namespace zolvat {

// The checks of both guardian envelopes against the receiver's clock. Every bound is inclusive.
namespace FanGuardianProtocolValidator {

// Version, then not more than 2 s ahead, then not more than 5 s old. The request case is not
// examined. Throws FanGuardianValidationError.
void validateRequest(const FanGuardianRequestEnvelope& envelope, Date now);

// A reply against the request it answers: identifier, version, freshness, then the payload
// against the request's case. A `rejected` reply passes, so the caller sees the refusal.
// Throws FanGuardianValidationError.
void validateResponse(const FanGuardianResponseEnvelope& response, const FanGuardianRequestEnvelope& request, Date now);

}  // namespace FanGuardianProtocolValidator

}  // namespace zolvat
