/*
 * Exercises the fan safety decision as a function of request, active lease, envelope, snapshot,
 * policy and a fixed time. The helpers supply inputs that pass, and the tests spoil them to see
 * which decision and reason come back. A failed precondition refuses while automatic; while
 * boosting it restores automatic control, or locks when rollback is unverified. Further tests
 * cover the model's authority, the lease, the hardware envelope and the targets. Where several
 * things are wrong at once, the first failing check decides the reason.
 */
#include "core/fan/FanControlSafetyEngine.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace zolvat {
namespace {

using SafetyEngineReason = FanControlSafetyReason;
using SafetyEngineDecision = FanControlSafetyDecision;
using SafetyEnginePhase = FanControlPhase;

// A fixed time handed to the engine, so ages and lease limits do not depend on when the test runs.
const Date kSafetyEngineNow(10'000);

FanHardwareEnvelope safetyEnvelope() {
    // Both fans range from 1200 to 6000, with current speeds of 2000 and 2100. The target tests
    // lean on these numbers: for fan 0, 1999 would slow it, 1000 is below its minimum and 6001
    // above its maximum.
    return FanHardwareEnvelope{"Mac16,6", {{0, 1200, 6000, 2000}, {1, 1200, 6000, 2100}}};
}

FanControlSafetyPolicy fanSafetyPolicy() {
    // The 2 is the fan count the profile covers and must match the envelope, as the three-fan case
    // in ModelAuthority shows. The model appears both as map key and inside the authority, and the
    // two must agree.
    FanRecoveryProfileAuthority authority{"Mac16,6", 2, std::string(64, 'a'), std::string(64, 'b'), "25E100", "7"};
    return FanControlSafetyPolicy{.authorizedRecoveryProfiles = {{"Mac16,6", authority}},
                                  .maximumLeaseDuration = Seconds(600),
                                  .maximumHeartbeatAge = Seconds(30),
                                  .maximumSensorAge = Seconds(10)};
}

FanControlSafetySnapshot fanSafetySnapshot(SafetyEnginePhase phase = SafetyEnginePhase::automatic) {
    // Meets every precondition: both timestamps are one second old, and the single false flag is
    // the emergency stop. A test can then change one field and attribute the result to it.
    return FanControlSafetySnapshot{phase, ThermalPressure::nominal, kSafetyEngineNow - 1, kSafetyEngineNow - 1, true, true, true, false,
                                    FanControlLifecycle::normal};
}

FanControlLease lease(Date issuedAt = kSafetyEngineNow - 10, Date expiresAt = kSafetyEngineNow + 300) {
    // The default runs for 310 seconds, within the 600 allowed. The identifier is random, so two
    // calls give unequal leases.
    return FanControlLease{UUID::random(), issuedAt, expiresAt};
}

// Fan 1 comes first by default, so the sorted result in GrantsABoostSortedByFan cannot stem from
// the input order.
FanBoostRequest safetyBoostRequest(std::vector<FanBoostTarget> targets = {{1, 5000}, {0, 4000}}, FanControlLease grant = lease()) {
    return FanBoostRequest{grant, std::move(targets)};
}

SafetyEngineDecision evaluateFanSafety(std::optional<FanBoostRequest> boost, const FanControlSafetySnapshot& state,
                  std::optional<FanControlLease> active = std::nullopt, const FanHardwareEnvelope& fans = safetyEnvelope(),
                  const FanControlSafetyPolicy& limits = fanSafetyPolicy()) {
    return FanControlSafetyEngine::evaluate(boost, active, fans, state, limits, kSafetyEngineNow);
}

TEST(FanControlSafetyEngineTests, GrantsABoostSortedByFan) {
    auto boost = safetyBoostRequest();
    EXPECT_EQ(evaluateFanSafety(boost, fanSafetySnapshot()),
              SafetyEngineDecision::applyBoost({{0, 4000}, {1, 5000}}, boost.lease.expiresAt));
    EXPECT_EQ(evaluateFanSafety(std::nullopt, fanSafetySnapshot()), SafetyEngineDecision::stayAutomatic());
}

TEST(FanControlSafetyEngineTests, PreconditionsInOrderByPhase) {
    using Change = std::function<void(FanControlSafetySnapshot&)>;
    struct Row {
        const char* name;
        Change change;
        SafetyEngineDecision automatic;
        SafetyEngineDecision boosting;
    };
    auto refuse = SafetyEngineDecision::refuse;
    auto restore = SafetyEngineDecision::restoreAppleAutomatic;
    // The first two rows also request an emergency stop, which shows that the lock and the
    // rollback check come ahead of it. Without rollback a running boost locks instead of
    // restoring. The NaN row matters because ordered comparisons with NaN are false, so a check
    // that only asked whether the age exceeds 10 seconds would accept it.
    const std::vector<Row> rows{
        {"locked, stop pending", [](auto& s) { s.phase = SafetyEnginePhase::unsafeLocked; s.emergencyStopRequested = true; },
         SafetyEngineDecision::lockUnsafe(SafetyEngineReason::unsafeLockPersisted), SafetyEngineDecision::lockUnsafe(SafetyEngineReason::unsafeLockPersisted)},
        {"no rollback, stop pending", [](auto& s) { s.rollbackVerified = false; s.emergencyStopRequested = true; },
         refuse(SafetyEngineReason::rollbackUnavailable), SafetyEngineDecision::lockUnsafe(SafetyEngineReason::rollbackUnavailable)},
        {"guardian not ready", [](auto& s) { s.independentRecoveryGuardianReady = false; },
         refuse(SafetyEngineReason::recoveryGuardianUnavailable), restore(SafetyEngineReason::recoveryGuardianUnavailable)},
        {"emergency stop", [](auto& s) { s.emergencyStopRequested = true; }, refuse(SafetyEngineReason::emergencyStop),
         restore(SafetyEngineReason::emergencyStop)},
        {"shutting down", [](auto& s) { s.lifecycle = FanControlLifecycle::systemShutdown; },
         refuse(SafetyEngineReason::lifecycleTransition), restore(SafetyEngineReason::lifecycleTransition)},
        {"serious", [](auto& s) { s.thermalPressure = ThermalPressure::serious; }, refuse(SafetyEngineReason::thermalPressure),
         restore(SafetyEngineReason::thermalPressure)},
        {"heartbeat 30.001 s", [](auto& s) { s.controllerHeartbeatAt = kSafetyEngineNow - 30.001; },
         refuse(SafetyEngineReason::staleControllerHeartbeat), restore(SafetyEngineReason::staleControllerHeartbeat)},
        {"heartbeat ahead", [](auto& s) { s.controllerHeartbeatAt = kSafetyEngineNow + 1; }, refuse(SafetyEngineReason::staleControllerHeartbeat),
         restore(SafetyEngineReason::staleControllerHeartbeat)},
        {"sensors stale", [](auto& s) { s.sensorsObservedAt = kSafetyEngineNow - 11; }, refuse(SafetyEngineReason::staleSensorData),
         restore(SafetyEngineReason::staleSensorData)},
        {"sensors NaN", [](auto& s) { s.sensorsObservedAt = Date(std::nan("")); }, refuse(SafetyEngineReason::staleSensorData),
         restore(SafetyEngineReason::staleSensorData)},
    };
    for (const auto& row : rows) {
        for (SafetyEnginePhase phase : {SafetyEnginePhase::automatic, SafetyEnginePhase::boosting}) {
            auto state = fanSafetySnapshot(phase);
            // The change runs after the phase is set, so the locked row overrides the phase and
            // expects the same decision in both columns.
            row.change(state);
            SafetyEngineDecision expected = phase == SafetyEnginePhase::automatic ? row.automatic : row.boosting;
            // No boost is requested, yet the automatic phase still refuses: preconditions are
            // judged before the absence of a request leads to staying automatic.
            EXPECT_EQ(evaluateFanSafety(std::nullopt, state, lease()), expected) << row.name << " " << toString(phase);
        }
    }
    // Passing edges: fair pressure and a heartbeat exactly at the maximum age.
    auto edge = fanSafetySnapshot();
    edge.thermalPressure = ThermalPressure::fair;
    edge.controllerHeartbeatAt = kSafetyEngineNow - 30;
    // Only the alternative held is compared, 1 being the granted boost. Reordering the decision's
    // alternatives would change what this number means.
    EXPECT_EQ(evaluateFanSafety(safetyBoostRequest(), edge).value.index(), 1u);
}

TEST(FanControlSafetyEngineTests, ModelAuthority) {
    FanControlSafetyPolicy empty = fanSafetyPolicy();
    empty.authorizedRecoveryProfiles.clear();
    EXPECT_EQ(evaluateFanSafety(safetyBoostRequest(), fanSafetySnapshot(), std::nullopt, safetyEnvelope(), empty), SafetyEngineDecision::refuse(SafetyEngineReason::unsupportedModel));
    EXPECT_EQ(evaluateFanSafety(std::nullopt, fanSafetySnapshot(SafetyEnginePhase::boosting), lease(), safetyEnvelope(), empty),
              SafetyEngineDecision::restoreAppleAutomatic(SafetyEngineReason::unsupportedModel));
    FanControlSafetyPolicy renamed = fanSafetyPolicy();
    // The map key still matches, so the refusal comes from the model named inside the authority.
    renamed.authorizedRecoveryProfiles["Mac16,6"].modelIdentifier = "Mac17,7";
    EXPECT_EQ(evaluateFanSafety(safetyBoostRequest(), fanSafetySnapshot(), std::nullopt, safetyEnvelope(), renamed), SafetyEngineDecision::refuse(SafetyEngineReason::unsupportedModel));
    auto threeFans = safetyEnvelope();
    threeFans.fans.push_back({2, 1200, 6000, 2000});
    EXPECT_EQ(evaluateFanSafety(safetyBoostRequest(), fanSafetySnapshot(), std::nullopt, threeFans), SafetyEngineDecision::refuse(SafetyEngineReason::unsupportedModel));
}

TEST(FanControlSafetyEngineTests, RunningBoost) {
    auto state = fanSafetySnapshot(SafetyEnginePhase::boosting);
    EXPECT_EQ(evaluateFanSafety(std::nullopt, state, lease()), SafetyEngineDecision::maintainBoost());
    // A new request during a boost is refused even though the active lease is valid.
    EXPECT_EQ(evaluateFanSafety(safetyBoostRequest(), state, lease()), SafetyEngineDecision::refuse(SafetyEngineReason::invalidLease));
    EXPECT_EQ(evaluateFanSafety(std::nullopt, state), SafetyEngineDecision::restoreAppleAutomatic(SafetyEngineReason::missingActiveLease));
    // A lease ending exactly now has expired, so the expiry must lie after the present. A length
    // of exactly 600 seconds is still accepted, and 600.001 is not.
    EXPECT_EQ(evaluateFanSafety(std::nullopt, state, lease(kSafetyEngineNow - 10, kSafetyEngineNow)), SafetyEngineDecision::restoreAppleAutomatic(SafetyEngineReason::invalidLease));
    EXPECT_EQ(evaluateFanSafety(std::nullopt, state, lease(kSafetyEngineNow, kSafetyEngineNow + 600)), SafetyEngineDecision::maintainBoost());
    EXPECT_EQ(evaluateFanSafety(std::nullopt, state, lease(kSafetyEngineNow, kSafetyEngineNow + 600.001)), SafetyEngineDecision::restoreAppleAutomatic(SafetyEngineReason::invalidLease));
}

TEST(FanControlSafetyEngineTests, BoostRequestChecks) {
    auto refused = [](SafetyEngineReason reason) { return SafetyEngineDecision::refuse(reason); };
    auto unobserved = fanSafetySnapshot();
    unobserved.automaticModeObserved = false;
    FanHardwareEnvelope sameIndex{"Mac16,6", {{0, 1200, 6000, 2000}, {0, 1200, 6000, 2000}}};
    // The envelope is invalid too, with index 0 twice, so the reason shows that automatic mode is
    // checked first.
    EXPECT_EQ(evaluateFanSafety(safetyBoostRequest(), unobserved, std::nullopt, sameIndex),
              refused(SafetyEngineReason::automaticModeUnverified));

    using Fans = std::vector<FanHardwareEnvelope::Fan>;
    // In turn: a repeated index, a gap in the indices, equal minimum and maximum, a current speed
    // above the maximum, a negative minimum and an infinite maximum.
    for (const Fans& fans : {Fans{{0, 1200, 6000, 2000}, {0, 1200, 6000, 2000}}, Fans{{0, 1200, 6000, 2000}, {2, 1200, 6000, 2000}},
                             Fans{{0, 6000, 6000, 2000}, {1, 1200, 6000, 2000}}, Fans{{0, 1200, 6000, 6001}, {1, 1200, 6000, 2000}},
                             Fans{{0, -1, 6000, 0}, {1, 1200, 6000, 2000}}, Fans{{0, 1200, INFINITY, 0}, {1, 1200, 6000, 2000}}}) {
        EXPECT_EQ(evaluateFanSafety(safetyBoostRequest(), fanSafetySnapshot(), std::nullopt, FanHardwareEnvelope{"Mac16,6", fans}),
                  refused(SafetyEngineReason::invalidHardwareEnvelope));
    }
    // A stopped fan below its minimum is fine, and may be driven to the minimum.
    FanHardwareEnvelope stopped{"Mac16,6", {{0, 1200, 6000, 0}, {1, 1200, 6000, 2000}}};
    EXPECT_EQ(evaluateFanSafety(safetyBoostRequest({{0, 1200}, {1, 2000}}), fanSafetySnapshot(), std::nullopt, stopped).value.index(), 1u);

    EXPECT_EQ(evaluateFanSafety(safetyBoostRequest({{0, 4000}, {1, 4000}}, lease(kSafetyEngineNow + 1, kSafetyEngineNow + 300)), fanSafetySnapshot()), refused(SafetyEngineReason::invalidLease));
    // This lease covers the present, but 400 + 300 = 700 seconds exceeds the 600 allowed. The one
    // before it starts a second in the future.
    EXPECT_EQ(evaluateFanSafety(safetyBoostRequest({{0, 4000}, {1, 4000}}, lease(kSafetyEngineNow - 400, kSafetyEngineNow + 300)), fanSafetySnapshot()), refused(SafetyEngineReason::invalidLease));

    // The set of targets is judged before their speeds. NaN counts as an incomplete set, not as
    // out of bounds, and 1999 lies within bounds but under the current 2000.
    const std::vector<std::pair<std::vector<FanBoostTarget>, SafetyEngineReason>> targets{
        {{{0, 4000}, {1, 4000}, {1, 4000}}, SafetyEngineReason::incompleteFanSet},
        {{{0, 4000}, {0, 4000}}, SafetyEngineReason::incompleteFanSet},
        {{{0, 4000}}, SafetyEngineReason::incompleteFanSet},
        {{{0, std::nan("")}, {1, 4000}}, SafetyEngineReason::incompleteFanSet},
        {{{0, 6001}, {1, 4000}}, SafetyEngineReason::targetOutOfBounds},
        {{{0, 1000}, {1, 4000}}, SafetyEngineReason::targetOutOfBounds},  // below minimum and current: bounds first
        {{{0, 1999}, {1, 4000}}, SafetyEngineReason::targetWouldSlowFan},
    };
    for (const auto& [wanted, reason] : targets) EXPECT_EQ(evaluateFanSafety(safetyBoostRequest(wanted), fanSafetySnapshot()), refused(reason)) << toString(reason);
    EXPECT_EQ(evaluateFanSafety(safetyBoostRequest({{0, 2000}, {1, 2100}}), fanSafetySnapshot()).value.index(), 1u);  // equal to current speed
}

TEST(FanControlSafetyEngineTests, SnapshotAndPolicyCoding) {
    auto state = fanSafetySnapshot(SafetyEnginePhase::boosting);
    state.thermalPressure = ThermalPressure::fair;
    std::string text = encodeJSON(state);
    // Thermal pressure is stored as a number, with fair as 1, while the phase is stored by name.
    EXPECT_NE(text.find(R"("thermalPressure":1)"), std::string::npos);
    EXPECT_NE(text.find(R"("phase":"boosting")"), std::string::npos);
    EXPECT_EQ(decodeJSON<FanControlSafetySnapshot>(text), state);
    // The limits stay plain numbers of seconds in the stored form.
    std::string policyText = encodeJSON(fanSafetyPolicy());
    for (const char* limit : {R"("maximumLeaseDuration":600)", R"("maximumHeartbeatAge":30)", R"("maximumSensorAge":10)"}) {
        EXPECT_NE(policyText.find(limit), std::string::npos) << limit;
    }
    EXPECT_EQ(decodeJSON<FanControlSafetyPolicy>(policyText), fanSafetyPolicy());
}

}  // namespace
}  // namespace zolvat
