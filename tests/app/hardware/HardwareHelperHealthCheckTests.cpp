/*
 * Exercises the helper's health check from its start to the state it leaves behind. The harness
 * acts as the check's host and owns the observable values that the check updates, while the real
 * transport carries the requests to the simulated suite's fake sessions. A test calls check(),
 * runs the loop until the check has ended, and then compares the observable values and the log of
 * host calls. Besides the plain success, the tests cover a link that fails and daemons that begin
 * to listen late.
 */
#include "app/hardware/HardwareHelperHealthCheck.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/hardware/HardwareHelperManager.hpp"
#include "app/hardware/HardwareHelperTransport.hpp"
#include "tests/app/hardware/HardwareHelperFixtures.hpp"

namespace zolvat {
namespace {

using testing::HardwareSuiteFixture;
using HealthCheckLifecycleState = HardwareHelperLifecycleState;

// The check of an enabled suite through the real transport, its host keeping a log of what the
// check asked of the rest of the suite.
struct HealthCheckHarness : HardwareHelperHealthCheck::Host {
    explicit HealthCheckHarness(HardwareSuiteFixture& suite) : suite(suite) {}

    // Declared first, because the transport and the check are initialized from it. The suite must
    // outlive the harness.
    HardwareSuiteFixture& suite;
    HardwareHelperTransport transport{suite.loop, suite.connector, suite.codeIdentity, suite.helperExecutable()};
    Observable<HealthCheckLifecycleState> state{HealthCheckLifecycleState::enabled()};
    Observable<std::optional<Date>> lastCheckedAt;
    Observable<std::optional<Date>> lastHealthAt;
    Observable<HardwareHelperCapabilities> capabilities{HardwareHelperCapabilities::appOnly()};
    Observable<bool> isProbing{false};
    // Starts with a date in the distant past, so evidence dated now can only have come from the
    // check.
    Observable<FanGuardianRelayEvidence> fanGuardianEvidence{
        FanGuardianRelayEvidence::unavailable(HardwareHelperManager::distantPast)};
    Observable<std::optional<HardwareHelperHandshakeEvidence>> lastHandshake;
    Observable<bool> secureChannelErrorPresent{false};
    // Starts true, so that a test can see the check withdraw it.
    Observable<bool> admitted{true};
    Observable<GuardianRecoveryShapeTestState> recoveryShape{GuardianRecoveryShapeTestState::unavailable()};
    // Takes the observables above and this object as its host, so it is declared after the values
    // it is given.
    HardwareHelperHealthCheck check{suite.loop,
                                    transport,
                                    *this,
                                    {state, lastCheckedAt, lastHealthAt, capabilities, isProbing, fanGuardianEvidence,
                                     lastHandshake, secureChannelErrorPresent, admitted, recoveryShape}};
    // Order and repeats both count, since tests compare the whole list and one counts a single
    // entry.
    std::vector<std::string> calls;

    void interruptQualificationSession(HardwareQualificationSessionInterruption interruption) override {
        // The interruption's name is part of the entry, so a test also sees which reason the check
        // gave.
        calls.push_back("interrupt " + std::string(toString(interruption)));
    }
    void discardSensorEvidence() override { calls.emplace_back("discard sensor evidence"); }
    void refreshDiagnostics() override { calls.emplace_back("refresh diagnostics"); }
};

TEST(HealthCheckTest, TheThreeChecksProveTheChannelAndKeepTheDisplayRow) {
    HardwareSuiteFixture suite;
    HealthCheckHarness harness(suite);
    // This row does not come from the helper, whose answer is transportOnly(). The check has to
    // carry the earlier display assessment over into the new set of capabilities.
    const HardwareCapabilityAssessment display{HardwareCapabilityAvailability::availableControlled,
                                              HardwareCapabilitySource::publicAPI, HardwareReadbackRequirement::verified,
                                              HardwareRollbackRequirement::verified, HardwareValidationLevel::hardwareTested};
    harness.capabilities = HardwareHelperCapabilities::appOnly().replacing(HardwareCapability::displayBrightness, display);
    harness.check.check();
    // Read before the loop runs, so these values show what check() does at once, ahead of any
    // answer.
    EXPECT_TRUE(harness.isProbing.value());
    // Trust is withdrawn first: nothing stays vouched for while the check runs.
    EXPECT_FALSE(harness.admitted.value());
    EXPECT_EQ(harness.recoveryShape.value(), GuardianRecoveryShapeTestState::notRun());
    harness.check.check();  // ignored while one runs
    suite.loop.runUntilIdle();

    // Three requests and not six, so the second check() sent nothing. The order is part of the
    // expectation, as a failed link must stop the ones after it.
    EXPECT_EQ(suite.connector.requests(), (std::vector{HardwareHelperRequest::health, HardwareHelperRequest::capabilities,
                                                       HardwareHelperRequest::guardianHealth}));
    // The text is the build named in the helper's health answer, "19" in releaseAnswer().
    EXPECT_EQ(harness.state.value(), HealthCheckLifecycleState::healthy("19"));
    EXPECT_FALSE(harness.isProbing.value());
    EXPECT_FALSE(harness.secureChannelErrorPresent.value());
    ASSERT_TRUE(harness.lastHandshake.value());
    EXPECT_EQ(harness.lastHandshake.value()->instanceID, suite.helperInstance);
    // Nothing moves the manual clock in this test, so the time of the answer and the time of the
    // check are both the present one.
    EXPECT_EQ(harness.lastHealthAt.value(), suite.clock.now());
    EXPECT_EQ(harness.lastCheckedAt.value(), suite.clock.now());
    EXPECT_EQ(harness.fanGuardianEvidence.value().state, FanGuardianRelayState::verified);
    EXPECT_EQ(harness.capabilities.value().assessments.at(HardwareCapability::displayBrightness), display);
    // The sensor evidence is discarded once and no session is interrupted, unlike in the failing
    // cases below.
    EXPECT_EQ(harness.calls, (std::vector<std::string>{"discard sensor evidence", "refresh diagnostics"}));
}

// Breaks the chain at the health answer or at the guardian's, then checks that no further request
// follows, that the handshake is gone and that the reason reaches the text of the state.
TEST(HealthCheckTest, AFailedLinkEndsTheChainAndWithdrawsEvidence) {
    struct Case {
        const char* name;
        std::function<void(HardwareSuiteFixture&)> change;
        std::vector<HardwareHelperRequest> sent;
        std::string tail;
    };
    const std::vector<Case> cases = {
        {"old helper build",
         [](HardwareSuiteFixture& s) {
             // Says "18" where the suite's own helper says "19". The answer arrives in good form,
             // and the mismatch of builds alone ends the check after one request.
             s.connector.answer = [](const HardwareHelperRequestEnvelope&) {
                 return HardwareHelperResponse::health(9, "18", UUID::random());
             };
         },
         {HardwareHelperRequest::health},
         "The running secure suite does not match this Zolvat release."},
        {"guardian without health",
         [](HardwareSuiteFixture& s) {
             // Only the guardian's answer differs; the first two come from releaseAnswer(), so the
             // check gets as far as its third request. The suite can be captured by reference
             // because it outlives the harness.
             s.connector.answer = [&s](const HardwareHelperRequestEnvelope& request) -> std::optional<HardwareHelperResponse> {
                 if (request.request != HardwareHelperRequest::guardianHealth) return s.releaseAnswer(request);
                 return HardwareHelperResponse::guardianHealth(FanGuardianRelayEvidence::unavailable(request.sentAt));
             };
         },
         {HardwareHelperRequest::health, HardwareHelperRequest::capabilities, HardwareHelperRequest::guardianHealth},
         "The helper could not verify the independent recovery guardian."},
        {"rejected",
         [](HardwareSuiteFixture& s) {
             // The rejection code picks the sentence shown to the user: replayedRequest gives the
             // one about a duplicated request.
             s.connector.answer = [](const HardwareHelperRequestEnvelope&) {
                 return HardwareHelperResponse::rejected(HardwareHelperRejectionCode::replayedRequest);
             };
         },
         {HardwareHelperRequest::health},
         "The helper blocked a duplicated request."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HardwareSuiteFixture suite;
        // Has to come before check(), since the connector copies its answer function into each
        // session as it is opened.
        c.change(suite);
        HealthCheckHarness harness(suite);
        harness.check.check();
        suite.loop.runUntilIdle();
        EXPECT_EQ(suite.connector.requests(), c.sent);
        EXPECT_EQ(harness.state.value(), HealthCheckLifecycleState::failed("Secure helper health check failed: " + c.tail));
        EXPECT_TRUE(harness.secureChannelErrorPresent.value());
        // Dated at the failure, which tells it apart from the distantPast value that the harness
        // began with.
        EXPECT_EQ(harness.fanGuardianEvidence.value(), FanGuardianRelayEvidence::unavailable(suite.clock.now()));
        EXPECT_FALSE(harness.lastHandshake.value());
        EXPECT_FALSE(harness.isProbing.value());
        // The first discard belongs to the start of the check, as in the successful run. The
        // failure then interrupts the session and discards the evidence again before the
        // diagnostics are refreshed.
        EXPECT_EQ(harness.calls, (std::vector<std::string>{"discard sensor evidence", "interrupt serviceStopped",
                                                           "discard sensor evidence", "refresh diagnostics"}));
    }
}

// Right after a change the daemons may not listen yet: a patient check asks again until they
// answer, and says the failure only once its window has passed. An ordinary check says it at once.
TEST(HealthCheckTest, AfterAChangeTheCheckAsksAgainWhileTheDaemonsStart) {
    // The tail is the text of the exception that a fake session throws from send() when it is
    // unreachable.
    const std::string failed = "Secure helper health check failed: send refused";
    struct Row {
        const char* name;
        HealthCheckPatience patience;
        // How many sessions fail in turn; the connector counts this down as each one is opened.
        int unreachableSessions;
        // The state once the check has ended, and when it ended, seconds after it began.
        HealthCheckLifecycleState end;
        double endedAfter;
    };
    // With two unreachable sessions the third one gets through, one second after the start. A
    // thousand is more than the check opens in its window, so the last row gives up at ten
    // seconds.
    const Row rows[] = {
        {"an ordinary check", HealthCheckPatience::once, 1, HealthCheckLifecycleState::failed(failed), 0},
        {"daemons that listen after a second", HealthCheckPatience::whileTheDaemonsStart, 2,
         HealthCheckLifecycleState::healthy("19"), 1},
        {"daemons that never listen", HealthCheckPatience::whileTheDaemonsStart, 1000,
         HealthCheckLifecycleState::failed(failed), 10},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        HardwareSuiteFixture suite;
        suite.connector.unreachableSessions = row.unreachableSessions;
        HealthCheckHarness harness(suite);
        std::vector<HealthCheckLifecycleState> states;
        // Records each change from here on, so a failure announced between two attempts would show
        // up as an extra entry.
        harness.state.observe([&](const auto&, const auto& now) { states.push_back(now); });
        const Date start = suite.clock.now();
        harness.check.check(row.patience);
        // Runs what is due at once, which is all an ordinary check needs. The loop after it moves
        // the clock in quarter seconds, which land exactly on 1 and 10, and its limit of 60
        // seconds keeps a check that never ends from hanging the test.
        suite.loop.runUntilIdle();
        while (harness.isProbing.value() && suite.clock.now() < start + 60) suite.loop.advance(0.25);
        EXPECT_EQ(states, std::vector{row.end});
        // The time noted is that of the end, not of the first attempt: 0, 1 and 10 seconds after
        // the start for the three rows.
        EXPECT_EQ(harness.lastCheckedAt.value(), start + row.endedAfter);
        EXPECT_FALSE(harness.isProbing.value());
        // Whatever came of it was said once, at its end.
        EXPECT_EQ(std::count(harness.calls.begin(), harness.calls.end(), "refresh diagnostics"), 1);
    }
}

}  // namespace
}  // namespace zolvat
