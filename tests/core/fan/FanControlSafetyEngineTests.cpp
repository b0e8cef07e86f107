#include "core/fan/FanControlSafetyEngine.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace zolvat {
namespace {

using Reason = FanControlSafetyReason;
using Decision = FanControlSafetyDecision;
using Phase = FanControlPhase;

const Date kNow(10'000);

FanHardwareEnvelope envelope() {
    return FanHardwareEnvelope{"Mac16,6", {{0, 1200, 6000, 2000}, {1, 1200, 6000, 2100}}};
}

FanControlSafetyPolicy policy() {
    FanRecoveryProfileAuthority authority{"Mac16,6", 2, std::string(64, 'a'), std::string(64, 'b'), "25E100", "7"};
    return FanControlSafetyPolicy{.authorizedRecoveryProfiles = {{"Mac16,6", authority}},
                                  .maximumLeaseDuration = Seconds(600),
                                  .maximumHeartbeatAge = Seconds(30),
                                  .maximumSensorAge = Seconds(10)};
}

FanControlSafetySnapshot snapshot(Phase phase = Phase::automatic) {
    return FanControlSafetySnapshot{phase, ThermalPressure::nominal, kNow - 1, kNow - 1, true, true, true, false,
                                    FanControlLifecycle::normal};
}

FanControlLease lease(Date issuedAt = kNow - 10, Date expiresAt = kNow + 300) {
    return FanControlLease{UUID::random(), issuedAt, expiresAt};
}

FanBoostRequest request(std::vector<FanBoostTarget> targets = {{1, 5000}, {0, 4000}}, FanControlLease grant = lease()) {
    return FanBoostRequest{grant, std::move(targets)};
}

Decision evaluate(std::optional<FanBoostRequest> boost, const FanControlSafetySnapshot& state,
                  std::optional<FanControlLease> active = std::nullopt, const FanHardwareEnvelope& fans = envelope(),
                  const FanControlSafetyPolicy& limits = policy()) {
    return FanControlSafetyEngine::evaluate(boost, active, fans, state, limits, kNow);
}

TEST(FanControlSafetyEngineTests, GrantsABoostSortedByFan) {
    auto boost = request();
    EXPECT_EQ(evaluate(boost, snapshot()),
              Decision::applyBoost({{0, 4000}, {1, 5000}}, boost.lease.expiresAt));
    EXPECT_EQ(evaluate(std::nullopt, snapshot()), Decision::stayAutomatic());
}

TEST(FanControlSafetyEngineTests, PreconditionsInOrderByPhase) {
    using Change = std::function<void(FanControlSafetySnapshot&)>;
    struct Row {
        const char* name;
        Change change;
        Decision automatic;
        Decision boosting;
    };
    auto refuse = Decision::refuse;
    auto restore = Decision::restoreAppleAutomatic;
    const std::vector<Row> rows{
        {"locked, stop pending", [](auto& s) { s.phase = Phase::unsafeLocked; s.emergencyStopRequested = true; },
         Decision::lockUnsafe(Reason::unsafeLockPersisted), Decision::lockUnsafe(Reason::unsafeLockPersisted)},
        {"no rollback, stop pending", [](auto& s) { s.rollbackVerified = false; s.emergencyStopRequested = true; },
         refuse(Reason::rollbackUnavailable), Decision::lockUnsafe(Reason::rollbackUnavailable)},
        {"guardian not ready", [](auto& s) { s.independentRecoveryGuardianReady = false; },
         refuse(Reason::recoveryGuardianUnavailable), restore(Reason::recoveryGuardianUnavailable)},
        {"emergency stop", [](auto& s) { s.emergencyStopRequested = true; }, refuse(Reason::emergencyStop),
         restore(Reason::emergencyStop)},
        {"shutting down", [](auto& s) { s.lifecycle = FanControlLifecycle::systemShutdown; },
         refuse(Reason::lifecycleTransition), restore(Reason::lifecycleTransition)},
        {"serious", [](auto& s) { s.thermalPressure = ThermalPressure::serious; }, refuse(Reason::thermalPressure),
         restore(Reason::thermalPressure)},
        {"heartbeat 30.001 s", [](auto& s) { s.controllerHeartbeatAt = kNow - 30.001; },
         refuse(Reason::staleControllerHeartbeat), restore(Reason::staleControllerHeartbeat)},
        {"heartbeat ahead", [](auto& s) { s.controllerHeartbeatAt = kNow + 1; }, refuse(Reason::staleControllerHeartbeat),
         restore(Reason::staleControllerHeartbeat)},
        {"sensors stale", [](auto& s) { s.sensorsObservedAt = kNow - 11; }, refuse(Reason::staleSensorData),
         restore(Reason::staleSensorData)},
        {"sensors NaN", [](auto& s) { s.sensorsObservedAt = Date(std::nan("")); }, refuse(Reason::staleSensorData),
         restore(Reason::staleSensorData)},
    };
    for (const auto& row : rows) {
        for (Phase phase : {Phase::automatic, Phase::boosting}) {
            auto state = snapshot(phase);
            row.change(state);
            Decision expected = phase == Phase::automatic ? row.automatic : row.boosting;
            EXPECT_EQ(evaluate(std::nullopt, state, lease()), expected) << row.name << " " << toString(phase);
        }
    }
    // Passing edges: fair pressure and a heartbeat exactly at the maximum age.
    auto edge = snapshot();
    edge.thermalPressure = ThermalPressure::fair;
    edge.controllerHeartbeatAt = kNow - 30;
    EXPECT_EQ(evaluate(request(), edge).value.index(), 1u);
}

TEST(FanControlSafetyEngineTests, ModelAuthority) {
    FanControlSafetyPolicy empty = policy();
    empty.authorizedRecoveryProfiles.clear();
    EXPECT_EQ(evaluate(request(), snapshot(), std::nullopt, envelope(), empty), Decision::refuse(Reason::unsupportedModel));
    EXPECT_EQ(evaluate(std::nullopt, snapshot(Phase::boosting), lease(), envelope(), empty),
              Decision::restoreAppleAutomatic(Reason::unsupportedModel));
    FanControlSafetyPolicy renamed = policy();
    renamed.authorizedRecoveryProfiles["Mac16,6"].modelIdentifier = "Mac17,7";
    EXPECT_EQ(evaluate(request(), snapshot(), std::nullopt, envelope(), renamed), Decision::refuse(Reason::unsupportedModel));
    auto threeFans = envelope();
    threeFans.fans.push_back({2, 1200, 6000, 2000});
    EXPECT_EQ(evaluate(request(), snapshot(), std::nullopt, threeFans), Decision::refuse(Reason::unsupportedModel));
}

TEST(FanControlSafetyEngineTests, RunningBoost) {
    auto state = snapshot(Phase::boosting);
    EXPECT_EQ(evaluate(std::nullopt, state, lease()), Decision::maintainBoost());
    EXPECT_EQ(evaluate(request(), state, lease()), Decision::refuse(Reason::invalidLease));
    EXPECT_EQ(evaluate(std::nullopt, state), Decision::restoreAppleAutomatic(Reason::missingActiveLease));
    EXPECT_EQ(evaluate(std::nullopt, state, lease(kNow - 10, kNow)), Decision::restoreAppleAutomatic(Reason::invalidLease));
    EXPECT_EQ(evaluate(std::nullopt, state, lease(kNow, kNow + 600)), Decision::maintainBoost());
    EXPECT_EQ(evaluate(std::nullopt, state, lease(kNow, kNow + 600.001)), Decision::restoreAppleAutomatic(Reason::invalidLease));
}

TEST(FanControlSafetyEngineTests, BoostRequestChecks) {
    auto refused = [](Reason reason) { return Decision::refuse(reason); };
    auto unobserved = snapshot();
    unobserved.automaticModeObserved = false;
    FanHardwareEnvelope sameIndex{"Mac16,6", {{0, 1200, 6000, 2000}, {0, 1200, 6000, 2000}}};
    EXPECT_EQ(evaluate(request(), unobserved, std::nullopt, sameIndex),
              refused(Reason::automaticModeUnverified));

    using Fans = std::vector<FanHardwareEnvelope::Fan>;
    for (const Fans& fans : {Fans{{0, 1200, 6000, 2000}, {0, 1200, 6000, 2000}}, Fans{{0, 1200, 6000, 2000}, {2, 1200, 6000, 2000}},
                             Fans{{0, 6000, 6000, 2000}, {1, 1200, 6000, 2000}}, Fans{{0, 1200, 6000, 6001}, {1, 1200, 6000, 2000}},
                             Fans{{0, -1, 6000, 0}, {1, 1200, 6000, 2000}}, Fans{{0, 1200, INFINITY, 0}, {1, 1200, 6000, 2000}}}) {
        EXPECT_EQ(evaluate(request(), snapshot(), std::nullopt, FanHardwareEnvelope{"Mac16,6", fans}),
                  refused(Reason::invalidHardwareEnvelope));
    }
    // A stopped fan below its minimum is fine, and may be driven to the minimum.
    FanHardwareEnvelope stopped{"Mac16,6", {{0, 1200, 6000, 0}, {1, 1200, 6000, 2000}}};
    EXPECT_EQ(evaluate(request({{0, 1200}, {1, 2000}}), snapshot(), std::nullopt, stopped).value.index(), 1u);

    EXPECT_EQ(evaluate(request({{0, 4000}, {1, 4000}}, lease(kNow + 1, kNow + 300)), snapshot()), refused(Reason::invalidLease));
    EXPECT_EQ(evaluate(request({{0, 4000}, {1, 4000}}, lease(kNow - 400, kNow + 300)), snapshot()), refused(Reason::invalidLease));

    const std::vector<std::pair<std::vector<FanBoostTarget>, Reason>> targets{
        {{{0, 4000}, {1, 4000}, {1, 4000}}, Reason::incompleteFanSet},
        {{{0, 4000}, {0, 4000}}, Reason::incompleteFanSet},
        {{{0, 4000}}, Reason::incompleteFanSet},
        {{{0, std::nan("")}, {1, 4000}}, Reason::incompleteFanSet},
        {{{0, 6001}, {1, 4000}}, Reason::targetOutOfBounds},
        {{{0, 1000}, {1, 4000}}, Reason::targetOutOfBounds},  // below minimum and current: bounds first
        {{{0, 1999}, {1, 4000}}, Reason::targetWouldSlowFan},
    };
    for (const auto& [wanted, reason] : targets) EXPECT_EQ(evaluate(request(wanted), snapshot()), refused(reason)) << toString(reason);
    EXPECT_EQ(evaluate(request({{0, 2000}, {1, 2100}}), snapshot()).value.index(), 1u);  // equal to current speed
}

TEST(FanControlSafetyEngineTests, SnapshotAndPolicyCoding) {
    auto state = snapshot(Phase::boosting);
    state.thermalPressure = ThermalPressure::fair;
    std::string text = encodeJSON(state);
    EXPECT_NE(text.find(R"("thermalPressure":1)"), std::string::npos);
    EXPECT_NE(text.find(R"("phase":"boosting")"), std::string::npos);
    EXPECT_EQ(decodeJSON<FanControlSafetySnapshot>(text), state);
    // The limits stay plain numbers of seconds in the stored form.
    std::string policyText = encodeJSON(policy());
    for (const char* limit : {R"("maximumLeaseDuration":600)", R"("maximumHeartbeatAge":30)", R"("maximumSensorAge":10)"}) {
        EXPECT_NE(policyText.find(limit), std::string::npos) << limit;
    }
    EXPECT_EQ(decodeJSON<FanControlSafetyPolicy>(policyText), policy());
}

}  // namespace
}  // namespace zolvat
