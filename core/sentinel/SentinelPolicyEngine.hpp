#pragma once

#include <vector>

#include "base/Date.hpp"
#include "core/sentinel/AuthorizedSentinelPlan.hpp"
#include "core/sentinel/SentinelDecision.hpp"
#include "core/sentinel/SentinelEvidence.hpp"

namespace zolvat {

// Turns a plan and the evidence gathered for its clauses into one verdict. Stateless; the caller
// passes the evaluation time.
namespace SentinelPolicyEngine {

// Expiry first, then a failed latest record of any clause, then completion once every clause's
// latest record is satisfied. Only evidence of the plan's clauses observed from `authorizedAt`
// to `now` (both included) counts; of equally late records of a clause the first one listed wins.
SentinelDecision decide(const AuthorizedSentinelPlan& plan, const std::vector<SentinelEvidence>& evidence, Date now);

}  // namespace SentinelPolicyEngine

}  // namespace zolvat
