#pragma once

#include <optional>

#include "base/Date.hpp"
#include "core/missions/Mission.hpp"
#include "core/missions/SafetyDecision.hpp"
#include "core/missions/SafetyPolicy.hpp"
#include "core/missions/SafetySnapshot.hpp"

namespace zolvat {

// The safety gate: pure, reads nothing else, never fails.
namespace MissionPolicyEngine {

// Tests in order and answers at the first match: emergency stop, critical pressure, the battery
// floor (on battery only, inclusive), the lease (when required), serious pressure; else proceed.
SafetyDecision evaluate(const SafetySnapshot& snapshot, const std::optional<MissionLease>& lease,
                        const SafetyPolicy& policy, Date now);

}  // namespace MissionPolicyEngine

}  // namespace zolvat
