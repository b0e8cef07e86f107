/*
 * Turns one snapshot, lease and policy into a single verdict; the first match returns, so a later
 * condition goes unreported.
 */
#include "core/missions/MissionPolicyEngine.hpp"

namespace zolvat::MissionPolicyEngine {

SafetyDecision evaluate(const SafetySnapshot& snapshot, const std::optional<MissionLease>& lease,
                        const SafetyPolicy& policy, Date now) {
    if (snapshot.emergencyStopRequested) return SafetyDecision::abort(SafetyBlocker::emergencyStop);
    if (snapshot.thermalPressure == ThermalPressure::critical) {
        return SafetyDecision::abort(SafetyBlocker::criticalThermalPressure);
    }
    // A NaN on either side compares false and never aborts.
    if (snapshot.isOnBattery && snapshot.batteryPercent && *snapshot.batteryPercent <= policy.minimumBatteryPercent) {
        return SafetyDecision::abort(SafetyBlocker::lowBattery);
    }
    // A missing lease only waits, while an expired one aborts and so ends the mission.
    if (policy.leaseRequired) {
        if (!lease) return SafetyDecision::wait(SafetyBlocker::missingLease);
        if (lease->isExpired(now)) return SafetyDecision::abort(SafetyBlocker::expiredLease);
    }
    // Tested after the lease: serious pressure together with a required but expired lease gives
    // abort, not wait.
    if (snapshot.thermalPressure == ThermalPressure::serious) {
        return SafetyDecision::wait(SafetyBlocker::seriousThermalPressure);
    }
    return SafetyDecision::proceed();
}

}  // namespace zolvat::MissionPolicyEngine
