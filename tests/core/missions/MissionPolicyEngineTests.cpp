/*
 * Runs MissionPolicyEngine::evaluate over a table of situations and compares each result with the
 * decision the row names. A row supplies the snapshot values, the lease, the policy and the
 * current time, so evaluation depends on no real clock or device. Many rows make two conditions
 * true at once, which pins the order of precedence and not just the separate checks. The remaining
 * rows sit on or beside a limit, or leave out a value.
 */
#include "core/missions/MissionPolicyEngine.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace zolvat {
namespace {

// A fixed instant; leases and evaluation times are offsets from it, so results do not vary with
// the day of the run.
const Date kMissionPolicyStart = Date(800000000.0);
const double kMissionPolicyNaN = std::nan("");

// One table row. The rows are brace-initialised by position, so the order of these fields must
// match the order of the values in them.
struct MissionGateCase {
    const char* name;
    std::optional<double> battery;
    bool onBattery;
    ThermalPressure pressure;
    bool emergencyStop;
    std::optional<MissionLease> lease;
    SafetyPolicy policy;
    Date now;
    SafetyDecision expected;
};

TEST(MissionPolicyEngineTests, OrderedTestsGiveTheFirstMatchingDecision) {
    const MissionLease valid{UUID(), kMissionPolicyStart, kMissionPolicyStart + 600};
    // Expires exactly at kMissionPolicyStart, the time most rows evaluate at, so it tests that a
    // lease has already run out at its expiry instant.
    const MissionLease expired{UUID(), kMissionPolicyStart - 600, kMissionPolicyStart};
    const SafetyPolicy floor15{15, true};
    const SafetyPolicy noLease{15, false};
    using D = SafetyDecision;
    using B = SafetyBlocker;
    using P = ThermalPressure;
    // The precedence pinned here is emergency stop, critical pressure, low battery, missing or
    // expired lease, then serious pressure. The battery floor is inclusive and counts only on
    // battery: with a floor of 15, a charge of 15.0 aborts, 15.01 proceeds, and 1.0 on external
    // power proceeds. Ordered comparisons with NaN are false, so a NaN charge or floor is expected
    // to block nothing.
    const MissionGateCase cases[] = {
        {"emergency stop wins over everything", 5.0, true, P::critical, true, expired, floor15, kMissionPolicyStart, D::abort(B::emergencyStop)},
        {"critical pressure on external power", 100.0, false, P::critical, false, valid, floor15, kMissionPolicyStart, D::abort(B::criticalThermalPressure)},
        {"critical pressure wins over a low battery", 5.0, true, P::critical, false, valid, floor15, kMissionPolicyStart, D::abort(B::criticalThermalPressure)},
        {"on battery at the floor", 15.0, true, P::nominal, false, valid, floor15, kMissionPolicyStart, D::abort(B::lowBattery)},
        {"on battery just above the floor", 15.01, true, P::nominal, false, valid, floor15, kMissionPolicyStart, D::proceed()},
        {"low battery wins over a lease problem", 3.0, true, P::nominal, false, std::nullopt, floor15, kMissionPolicyStart, D::abort(B::lowBattery)},
        {"external power at 1 percent", 1.0, false, P::nominal, false, valid, floor15, kMissionPolicyStart, D::proceed()},
        {"no charge to judge on battery", std::nullopt, true, P::nominal, false, valid, floor15, kMissionPolicyStart, D::proceed()},
        {"NaN charge never aborts", kMissionPolicyNaN, true, P::nominal, false, valid, floor15, kMissionPolicyStart, D::proceed()},
        {"NaN floor never aborts", 5.0, true, P::nominal, false, valid, SafetyPolicy{kMissionPolicyNaN, true}, kMissionPolicyStart, D::proceed()},
        {"missing lease wins over serious pressure", 80.0, true, P::serious, false, std::nullopt, floor15, kMissionPolicyStart, D::wait(B::missingLease)},
        {"lease expired at its expiry instant", 80.0, true, P::nominal, false, valid, floor15, kMissionPolicyStart + 600, D::abort(B::expiredLease)},
        {"one second before the expiry", 80.0, true, P::nominal, false, valid, floor15, kMissionPolicyStart + 599, D::proceed()},
        {"expired lease wins over serious pressure", 80.0, true, P::serious, false, expired, floor15, kMissionPolicyStart, D::abort(B::expiredLease)},
        {"lease not required: expired ignored", 80.0, true, P::serious, false, expired, noLease, kMissionPolicyStart, D::wait(B::seriousThermalPressure)},
        {"lease not required: missing ignored", 80.0, true, P::fair, false, std::nullopt, noLease, kMissionPolicyStart, D::proceed()},
        {"serious pressure waits", 80.0, false, P::serious, false, valid, floor15, kMissionPolicyStart, D::wait(B::seriousThermalPressure)},
        {"fair pressure never blocks", 80.0, false, P::fair, false, valid, floor15, kMissionPolicyStart, D::proceed()},
    };
    for (const auto& c : cases) {
        SafetySnapshot snapshot{c.battery, c.onBattery, c.pressure, c.emergencyStop};
        // The row name is streamed into the message because a failure here would otherwise give
        // only this line for all rows.
        EXPECT_EQ(MissionPolicyEngine::evaluate(snapshot, c.lease, c.policy, c.now), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace zolvat
