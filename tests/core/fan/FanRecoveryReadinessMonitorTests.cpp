/*
 * Checks the monitor that keeps the latest preflight result with its time and answers from it how
 * ready recovery is. record() replaces the result unless the new time is older or not a number.
 * readState() and health() take the current time and a maximum age, and fall back to a "not
 * probed" or default answer when the result is too old or the times make no sense. health()
 * reports the backend as ready just when a fresh, admitted observation matches the backend passed
 * in.
 */
#include "core/fan/FanRecoveryReadinessMonitor.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/core/fan/FanRestorationFixtures.hpp"

namespace zolvat {
namespace {

using namespace testing_fan;
using ReadinessMonitorReadState = FanGuardianRecoveryReadState;
using ReadinessMonitorAdmission = FanRecoveryObservationAdmission;
using Health = FanRecoveryReadinessMonitor::Health;

const Date kT(5000);

// By default the admission carries no authority, so a test that passes just a state can't make the
// backend ready by accident.
FanRecoveryObservationPreflight preflight(ReadinessMonitorReadState state, ReadinessMonitorAdmission admission = ReadinessMonitorAdmission::readQualifiedNoAuthority()) {
    return {state, std::move(admission)};
}

// An admitted observation that the fixture's restoration authority matches.
FanRecoveryObservationPreflight readyPreflight() {
    // These fields are set to agree with the restoration fixtures.
    FanRecoveryGuardianObservation observation;
    observation.currentModelIdentifier = "Mac16,1";
    observation.currentRecoveryProfileDigest = *threeFanPlan().digest();
    observation.currentOperatingSystemBuild = "25E100";
    observation.currentGuardianBuild = "7";
    observation.currentAuthorityCampaignDigest = kCampaignDigest;
    observation.recoveryProfileReady = true;
    observation.modeEvidence = FanRecoveryModeEvidence{{0, 1, 2}, {}, kT};
    return preflight(ReadinessMonitorReadState::candidateReadQualified, ReadinessMonitorAdmission::ready(observation));
}

TEST(FanRecoveryReadinessMonitorTests, FreshnessDecidesBetweenTheStateAndNotProbed) {
    FanRecoveryReadinessMonitor monitor(preflight(ReadinessMonitorReadState::smcUnavailable), kT);
    // The limit is inclusive: an age of exactly 600 s still gives the recorded state, and one
    // millisecond more does not.
    EXPECT_EQ(monitor.readState(kT + 600, Seconds(600)), ReadinessMonitorReadState::smcUnavailable);
    EXPECT_EQ(monitor.readState(kT + 600.001, Seconds(600)), ReadinessMonitorReadState::notProbed);
    EXPECT_EQ(monitor.readState(kT - 1, Seconds(600)), ReadinessMonitorReadState::notProbed);  // the clock was set back
    // The age is zero here, so a plain "age <= maximum" would accept 0 and infinity. The maximum
    // has to be a finite number above zero before it is compared.
    for (double maximumAge : {0.0, -1.0, double(INFINITY), double(NAN)}) {
        EXPECT_EQ(monitor.health(kT, nullptr, Seconds(maximumAge)), Health{});
    }
    EXPECT_EQ(monitor.health(Date(NAN), nullptr, Seconds(600)), Health{});

    monitor.record(preflight(ReadinessMonitorReadState::unsupportedModel), kT - 1);  // older: ignored
    EXPECT_EQ(monitor.readState(kT, Seconds(600)), ReadinessMonitorReadState::smcUnavailable);
    // Such a time can't be ordered against the stored one, so the record is dropped. If it were
    // stored, later comparisons with it would all be false.
    monitor.record(preflight(ReadinessMonitorReadState::unsupportedModel), Date(NAN));
    EXPECT_EQ(monitor.readState(kT, Seconds(600)), ReadinessMonitorReadState::smcUnavailable);
    monitor.record(preflight(ReadinessMonitorReadState::candidateMismatch), kT);  // same instant: replaces
    EXPECT_EQ(monitor.readState(kT, Seconds(600)), ReadinessMonitorReadState::candidateMismatch);
}

TEST(FanRecoveryReadinessMonitorTests, BackendReadyOnlyForAMatchingAdmittedObservation) {
    FanAutomaticRestorationBackend backend{admittedPlan(), {}};
    FanRecoveryReadinessMonitor monitor(readyPreflight(), kT);
    // The flag needs three things at once, and the next lines take them away in turn: the backend,
    // the freshness and, after the new record, the admission.
    EXPECT_EQ(monitor.health(kT + 1, &backend, Seconds(600)), (Health{ReadinessMonitorReadState::candidateReadQualified, true}));
    EXPECT_EQ(monitor.health(kT + 1, nullptr, Seconds(600)), (Health{ReadinessMonitorReadState::candidateReadQualified, false}));
    EXPECT_EQ(monitor.health(kT + 601, &backend, Seconds(600)), Health{});

    // The read state stays the same, but this preflight has no authority. The readiness from the
    // earlier record must not survive it.
    monitor.record(preflight(ReadinessMonitorReadState::candidateReadQualified), kT + 2);
    EXPECT_EQ(monitor.health(kT + 2, &backend, Seconds(600)), (Health{ReadinessMonitorReadState::candidateReadQualified, false}));
}

}  // namespace
}  // namespace zolvat
