/*
 * Drives a hardware helper manager against a simulated Mac and checks the states it publishes, its
 * buttons' conditions and its reaction to faults. A test first shapes the suite fixture (bundle
 * files, registration statuses, entitlements, helper answers), then builds the manager, which
 * judges the suite during construction. Work that needs the helper is queued on the fixture's main
 * loop, so an expectation before the loop runs sees the pending state and one after it sees the
 * outcome. Time moves through the simulated clock, which makes timeouts and evidence ages exact.
 * The ForTesting setters place a session, campaign or piece of evidence directly where the road to
 * it is not the subject.
 */
#include "app/hardware/HardwareHelperManager.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "tests/app/hardware/HardwareHelperFixtures.hpp"

namespace zolvat {
namespace {

using testing::HardwareSuiteFixture;
using ManagerLifecycleState = HardwareHelperLifecycleState;

// The two names serve both as keys of the simulated registration statuses and as file names in the
// bundle's LaunchDaemons folder, so a change here must match the fixture in both places.
constexpr const char* managerHelperList = "com.mervadon.zolvat.hardware-helper.plist";
constexpr const char* managerGuardianList = "com.mervadon.zolvat.fan-guardian.plist";

// GoogleTest builds a new fixture for each test, so bundle files removed or statuses overridden by
// one test do not reach the next. Times are taken from the suite's clock through now(), never from
// the real one, because the evidence ages are compared to the second.
struct ManagerTest : ::testing::Test {
    HardwareSuiteFixture suite;
    Date now() const { return suite.clock.now(); }
};

TEST_F(ManagerTest, ABundleWithoutTheSuiteIsUnavailableAndNotConnected) {
    // The file has to go before the manager is made: the state is read straight after
    // construction, with no refresh and no turn of the loop in between.
    std::filesystem::remove(suite.bundle() / "Contents/Resources/ZolvatFanGuardian");
    auto manager = suite.makeManager();
    EXPECT_EQ(manager->state().value(), ManagerLifecycleState::unavailableInBuild());
    EXPECT_EQ(manager->state().value().label(), "Not included in this build");
    EXPECT_EQ(manager->lastCheckedAt().value(), now());
    EXPECT_EQ(label(manager->guardianStatus(now())), "Not connected");
    // An empty session list shows that the manager did not even try to reach a helper for a bundle
    // that lacks part of the suite.
    EXPECT_TRUE(suite.connector.sessions.empty());
}

// The lifecycle state comes from the pair of service statuses, not from either one alone. A 3
// beside a 1 fails with the could-not-load text, while 3 on both sides reads as not installed; a 0
// beside a 1 is a partial registration. The 7 stands for a status outside the known ones and must
// end in a failure, not in a guess.
TEST_F(ManagerTest, RegistrationStatusesGiveTheLifecycleState) {
    const std::string partial =
        "The secure hardware suite is only partially registered. Use Restart Suite to repair it safely.";
    const std::string notFound =
        "macOS could not load the embedded secure hardware suite. Check its signatures and service configuration.";
    struct Row {
        long long helper, guardian;
        ManagerLifecycleState expected;
    };
    const Row rows[] = {
        {0, 0, ManagerLifecycleState::notInstalled()},
        {1, 2, ManagerLifecycleState::approvalRequired()},
        {3, 1, ManagerLifecycleState::failed(notFound)},
        {3, 3, ManagerLifecycleState::notInstalled()},
        {0, 1, ManagerLifecycleState::failed(partial)},
        {1, 7, ManagerLifecycleState::failed("macOS returned an unknown secure-suite status.")},
    };
    for (const auto& row : rows) {
        // The whole map is replaced for each row and a new manager is made after it, so no status
        // or state is carried over from the row before.
        suite.serviceManager.statusOverrides = {{managerHelperList, row.helper}, {managerGuardianList, row.guardian}};
        auto manager = suite.makeManager();
        // The pair is printed with a failure, as the loop would otherwise not tell which row
        // broke.
        EXPECT_EQ(manager->state().value(), row.expected) << row.helper << "/" << row.guardian;
    }
    // None of the six pairs has both services enabled, so no connection may have been opened by
    // the end of the table.
    EXPECT_TRUE(suite.connector.sessions.empty());
}

// One manager is kept throughout: the validation calls look at the files anew, so rewriting a
// manifest changes the next result without rebuilding anything.
TEST_F(ManagerTest, ManifestFaultsAreValidationResults) {
    const auto lists = suite.bundle() / "Contents/Library/LaunchDaemons";
    auto manager = suite.makeManager();
    EXPECT_EQ(manager->helperManifestValidation(), HardwareHelperBundleManifestValidation::valid);
    EXPECT_EQ(manager->guardianManifestValidation(), FanGuardianBundleManifestValidation::valid);

    // The same 16385 spaces, one byte more than 16 KiB, go into both files, yet the helper check
    // calls them oversized and the guardian check malformed. The two checks have separate result
    // types and need not agree on a fault.
    testing::writeTextFile(lists / managerHelperList, std::string(16385, ' '));
    testing::writeTextFile(lists / managerGuardianList, std::string(16385, ' '));
    EXPECT_EQ(manager->helperManifestValidation(), HardwareHelperBundleManifestValidation::oversized);
    EXPECT_EQ(manager->guardianManifestValidation(), FanGuardianBundleManifestValidation::malformed);

    // The old file is removed first because create_symlink throws when the path already exists.
    // The link leads to a file with manifest text, so the verdict notRegularFile concerns the link
    // itself and not what it points to.
    std::filesystem::remove(lists / managerHelperList);
    testing::writeTextFile(suite.folder / "elsewhere.plist", testing::helperManifest());
    std::filesystem::create_symlink(suite.folder / "elsewhere.plist", lists / managerHelperList);
    EXPECT_EQ(manager->helperManifestValidation(), HardwareHelperBundleManifestValidation::notRegularFile);

    // The validation calls return their verdict to the caller; the published state is checked
    // after a refresh, which has to turn either manifest's fault into one failure text.
    manager->refreshSuiteStatus();
    EXPECT_EQ(manager->state().value(),
              ManagerLifecycleState::failed("The embedded secure-suite manifests failed security validation."));
}

TEST_F(ManagerTest, AnEntitlementMismatchOrUnreadableEntitlementsFailTheSuite) {
    // The application groups are copied from the fixture's own entitlements before the loop
    // overwrites them, so the first case differs from the accepted set in its flag alone. The
    // second case is an empty optional, which stands for entitlements that could not be read, and
    // it must fail with the same text.
    const std::optional<ApplicationIPCEntitlements> sandboxed = ApplicationIPCEntitlements{true, suite.entitlements->applicationGroups};
    for (const auto& entitlements : {sandboxed, std::optional<ApplicationIPCEntitlements>()}) {
        suite.entitlements = entitlements;
        auto manager = suite.makeManager();
        EXPECT_EQ(manager->state().value(),
                  ManagerLifecycleState::failed("This build is missing Zolvat's exact direct-distribution helper channel entitlement."));
    }
}

// The health check itself is tested on its own (HardwareHelperHealthCheckTests); here, that the
// status refresh of an enabled suite runs it.
TEST_F(ManagerTest, AnEnabledSuiteBecomesHealthyAfterTheThreeChecks) {
    // The suite is enabled before the manager is built, so the status refresh made during
    // construction already finds both services and starts the health check.
    suite.enableSuite();
    auto manager = suite.makeManager();
    // The display counts are given before the helper has answered. That order lets the later check
    // show that the helper's capability matrix is merged into the display row and does not replace
    // it.
    manager->updateDisplayCapability(1, 1, false);
    EXPECT_EQ(manager->state().value(), ManagerLifecycleState::enabled());
    // The check has been started but its answers wait on the loop: the state is enabled, not yet
    // healthy, and the probing flag is up until runUntilIdle delivers them.
    EXPECT_TRUE(manager->isProbing().value());
    suite.loop.runUntilIdle();

    EXPECT_EQ(manager->state().value(), ManagerLifecycleState::healthy("19"));
    EXPECT_EQ(manager->state().value().label(), "Connected securely · build 19");
    EXPECT_FALSE(manager->isProbing().value());
    EXPECT_EQ(label(manager->guardianStatus(now())), "Connected · no recovery profile for this Mac");
    // The display row measured by the application survives the helper's matrix.
    EXPECT_EQ(manager->capabilities().value().assessments.at(HardwareCapability::displayBrightness).availability,
              HardwareCapabilityAvailability::availableControlled);
    EXPECT_TRUE(manager->diagnosticSnapshot().value().has_value());
}

// A session that relies on the helper cannot go on once the health check fails, and it must end as
// interrupted with serviceStopped, not as a failure of the hardware.
TEST_F(ManagerTest, AFailedHealthCheckInterruptsACollectingSession) {
    suite.enableSuite();
    // With no answer function the helper stays silent, so the check ends by its reply timeout;
    // advancing three seconds is enough to pass it.
    suite.connector.answer = nullptr;
    auto manager = suite.makeManager();
    // The session is placed after construction, when the health check is already under way, so the
    // timeout finds it collecting.
    manager->setQualificationSessionForTesting(HardwareQualificationSessionPolicy::start(UUID::random(), now()));
    suite.loop.advance(3);
    ASSERT_TRUE(manager->qualificationSession().value());
    EXPECT_EQ(manager->qualificationSession().value()->status, HardwareQualificationSessionStatus::interrupted);
    EXPECT_EQ(manager->qualificationSession().value()->interruption, HardwareQualificationSessionInterruption::serviceStopped);
    EXPECT_EQ(manager->state().value(), ManagerLifecycleState::failed("Secure helper health check failed: The helper did not respond in time."));
}

// Seen every five seconds as the settings page redraws it: healthy evidence never shows expired
// while the page watches it, and expires only once the helper stops answering.
TEST_F(ManagerTest, AWatchedGuardianRowStaysFreshWhileTheHelperAnswers) {
    auto manager = suite.makeHealthyManager();
    ASSERT_TRUE(manager->state().value().is<ManagerLifecycleState::Healthy>());
    // The counter lives in the test and the replacement answer raises it before passing the
    // request on, so the helper behaves as before while its guardian requests are counted.
    int guardianRequests = 0;
    suite.connector.answer = [&](const HardwareHelperRequestEnvelope& request) {
        if (request.request == HardwareHelperRequest::guardianHealth) ++guardianRequests;
        return suite.releaseAnswer(request);
    };
    {
        // The returned watch object is what keeps the evidence refreshed, and its lifetime is this
        // block. Discarding it would end the watch at once.
        auto watch = manager->watchGuardianHealth();
        // Fourteen ticks of five seconds make 70 seconds. Evidence may be 30 seconds old before it
        // expires, so a manager that did not refresh would show it expired from the seventh tick,
        // at 35 seconds.
        for (int tick = 0; tick < 14; ++tick) {
            suite.loop.advance(5);
            EXPECT_NE(manager->guardianStatus(now()), FanGuardianConnectionStatus::evidenceExpired) << tick * 5 + 5 << " s";
        }
        // Seven requests in 70 seconds means at least one for every ten seconds on average, well
        // inside the 30 seconds that evidence lasts.
        EXPECT_GE(guardianRequests, 7);
        // A helper that stops answering lets the evidence run out.
        suite.connector.answer = nullptr;
        // Forty seconds is more than the 30 seconds evidence may age, so even an answer received
        // just before the silence has run out by now.
        suite.loop.advance(40);
        EXPECT_EQ(manager->guardianStatus(now()), FanGuardianConnectionStatus::evidenceExpired);
        suite.connector.answer = [&](const HardwareHelperRequestEnvelope& request) { return suite.releaseAnswer(request); };
    }
    // Unwatched, the evidence is asked for no more.
    const int asked = guardianRequests;
    suite.loop.advance(60);
    EXPECT_EQ(guardianRequests, asked);
}

// The guardian killed under a watched page: the helper's answer that it is gone makes the card say
// so at the next refresh, and the session relying on it ends, instead of a healthy card offering
// qualification until the evidence runs out.
TEST_F(ManagerTest, AGuardianTheHelperNoLongerReachesEndsTheHealthySuiteAtTheNextRefresh) {
    auto manager = suite.makeHealthyManager();
    ASSERT_TRUE(manager->state().value().is<ManagerLifecycleState::Healthy>());
    manager->setQualificationSessionForTesting(HardwareQualificationSessionPolicy::start(UUID::random(), now()));
    auto watch = manager->watchGuardianHealth();
    // The return type is written out so that both branches convert to the same optional. Requests
    // other than guardian health still get their normal answer, which leaves the helper itself
    // alive and the guardian as the one thing lost.
    suite.connector.answer = [&](const HardwareHelperRequestEnvelope& request) -> std::optional<HardwareHelperResponse> {
        if (request.request == HardwareHelperRequest::guardianHealth) {
            // The evidence carries the time of the request, so it is a fresh statement that the
            // guardian is gone and cannot be taken for an old answer.
            return HardwareHelperResponse::guardianHealth(FanGuardianRelayEvidence::unavailable(request.sentAt));
        }
        return suite.releaseAnswer(request);
    };
    // One second past the refresh interval makes the next refresh due and leaves its answer time
    // to arrive.
    suite.loop.advance(HardwareHelperManager::guardianHealthRefreshInterval + 1);
    EXPECT_TRUE(manager->state().value().is<ManagerLifecycleState::Failed>()) << manager->state().value().label();
    // The row must say notConnected, not evidenceExpired: the helper did answer, and its answer
    // replaces the older healthy evidence at once.
    EXPECT_EQ(manager->guardianStatus(now()), FanGuardianConnectionStatus::notConnected);
    EXPECT_FALSE(manager->canStartQualificationSession());
    ASSERT_TRUE(manager->qualificationSession().value());
    EXPECT_EQ(manager->qualificationSession().value()->interruption, HardwareQualificationSessionInterruption::serviceStopped);
}

// Three rules are applied in order, and an earlier one hides the later ones: evidence out of its
// age range is expired whatever it says, then an unsafe journal lock is shown, and then the
// recovery read state decides.
TEST_F(ManagerTest, GuardianStatusFollowsAgeThenJournalThenReadState) {
    auto manager = suite.makeManager();
    auto health = testing::guardianHealthRecord();
    health.journalState = FanGuardianJournalState::unsafeLocked;
    manager->setFanGuardianEvidenceForTesting(FanGuardianRelayEvidence::verified(health, now()));
    // Thirty seconds is the last age that still counts. One second more turns the same record,
    // still locked, into expired evidence, which shows that age is judged before the journal.
    suite.clock.advance(30);
    EXPECT_EQ(manager->guardianStatus(now()), FanGuardianConnectionStatus::unsafeLockActive);
    suite.clock.advance(1);
    EXPECT_EQ(label(manager->guardianStatus(now())), "Evidence expired");
    // The evidence is 31 seconds old at now(), so asking for a moment 40 seconds earlier puts it 9
    // seconds in the future. Evidence from the future is treated as expired, which keeps a clock
    // set back from making it look fresh.
    EXPECT_EQ(manager->guardianStatus(Date(now().timeIntervalSinceReferenceDate - 40)),
              FanGuardianConnectionStatus::evidenceExpired);

    using Read = FanGuardianRecoveryReadState;
    // A read never made and an unreachable SMC share one status, since both leave the recovery
    // probe without a result; the other read states have a status of their own.
    const std::pair<Read, FanGuardianConnectionStatus> rows[] = {
        {Read::notProbed, FanGuardianConnectionStatus::recoveryProbeUnavailable},
        {Read::smcUnavailable, FanGuardianConnectionStatus::recoveryProbeUnavailable},
        {Read::candidateMismatch, FanGuardianConnectionStatus::recoveryKeysRejected},
        {Read::identityUnavailable, FanGuardianConnectionStatus::systemIdentityUnavailable},
        {Read::identityChanged, FanGuardianConnectionStatus::systemIdentityChanged},
        {Read::candidateReadQualified, FanGuardianConnectionStatus::recoveryCandidateQualified},
    };
    for (auto [read, expected] : rows) {
        // The journal lock from the first part has to be cleared, or it would hide the read state
        // in every row. The evidence is stamped with the present time again so that its age does
        // not hide it either.
        health.journalState = FanGuardianJournalState::absent;
        health.recoveryReadState = read;
        manager->setFanGuardianEvidenceForTesting(FanGuardianRelayEvidence::verified(health, now()));
        EXPECT_EQ(manager->guardianStatus(now()), expected);
    }
    // The record still holds candidateReadQualified from the last row, so a ready backend is seen
    // to outrank the read state.
    health.recoveryBackendReady = true;
    manager->setFanGuardianEvidenceForTesting(FanGuardianRelayEvidence::verified(health, now()));
    EXPECT_EQ(label(manager->guardianStatus(now())), "Crash recovery ready");
}

// The controlled count may not exceed the readable one and neither may be negative: 2 and 5 become
// 2 and 2, and -1 and 0 become 0 and 0. The brightness capability is derived from the clamped
// values.
TEST_F(ManagerTest, DisplayCountsAreClampedIntoTheBrightnessRow) {
    auto manager = suite.makeManager();
    manager->updateDisplayCapability(2, 5, false);
    EXPECT_EQ(manager->readableDisplayCount().value(), 2);
    EXPECT_EQ(manager->controlledDisplayCount().value(), 2);
    // The assessment is copied, so it keeps the values of the first update when the second one
    // rewrites the matrix.
    const auto controlled = manager->capabilities().value().assessments.at(HardwareCapability::displayBrightness);
    EXPECT_EQ(controlled, (HardwareCapabilityAssessment{HardwareCapabilityAvailability::availableControlled,
                                                        HardwareCapabilitySource::publicAPI, HardwareReadbackRequirement::verified,
                                                        HardwareRollbackRequirement::verified,
                                                        HardwareValidationLevel::hardwareTested}));

    manager->setQualificationSessionForTesting(HardwareQualificationSessionPolicy::start(UUID::random(), now()));
    // With a session collecting, losing the displays also changes the topology its receipts were
    // taken under, so the session fails with topologyChanged.
    manager->updateDisplayCapability(-1, 0, true);
    EXPECT_EQ(manager->readableDisplayCount().value(), 0);
    EXPECT_EQ(manager->controlledDisplayCount().value(), 0);
    const auto& matrix = manager->capabilities().value();
    EXPECT_EQ(matrix.values.at(HardwareCapability::displayBrightness),
              HardwareCapabilityAvailability::unsupportedOnCurrentHardware);
    EXPECT_EQ(matrix.assessments.at(HardwareCapability::displayBrightness).validation,
              HardwareValidationLevel::apiDocumented);
    EXPECT_EQ(manager->qualificationSession().value()->failure, HardwareQualificationSessionFailure::topologyChanged);
}

TEST_F(ManagerTest, AnUnchangedStateDoesNotNotify) {
    auto manager = suite.makeManager();
    int notifications = 0;
    // The observer gets the old and the new state. Setting an equal state must not reach it, or
    // every periodic refresh would look like a change to whoever listens.
    manager->observeStateForTesting([&](const ManagerLifecycleState&, const ManagerLifecycleState&) { ++notifications; });
    manager->setStateForTesting(manager->state().value());
    EXPECT_EQ(notifications, 0);
    manager->setStateForTesting(ManagerLifecycleState::approvalRequired());
    EXPECT_EQ(notifications, 1);
}

// Stopping ends what is running but is no verdict on the suite: the healthy state and the
// diagnostic snapshot stay, while the campaigns return to their idle labels and the session is
// interrupted.
TEST_F(ManagerTest, StopEndsCampaignsAndSamplingButKeepsTheSuiteState) {
    suite.enableSuite();
    auto manager = suite.makeManager();
    suite.loop.runUntilIdle();
    int samples = 0;
    manager->startSampling([&](const std::vector<TelemetrySample>&) { ++samples; }, 5);
    // The requested five seconds are raised to 15, the shortest interval the manager accepts here.
    // That the passes really end after a stop is checked in SamplingTest.
    EXPECT_EQ(manager->samplingInterval(), 15);
    manager->setHelperRestartCampaignStateForTesting(HardwareHelperRestartCampaignState::passed);
    manager->setSleepWakeCampaignStateForTesting(HardwareSleepWakeCampaignState::passed(HardwareSleepWakeServiceContinuity::unchanged));
    manager->setQualificationSessionForTesting(HardwareQualificationSessionPolicy::start(UUID::random(), now()));

    manager->stop();
    EXPECT_EQ(manager->state().value(), ManagerLifecycleState::healthy("19"));
    EXPECT_EQ(label(manager->helperRestartCampaignState().value()), "Not run");
    EXPECT_EQ(manager->sleepWakeCampaignState().value().label(), "Not armed");
    EXPECT_EQ(manager->qualificationSession().value()->interruption, HardwareQualificationSessionInterruption::serviceStopped);
    EXPECT_TRUE(manager->diagnosticSnapshot().value().has_value());
}

TEST_F(ManagerTest, SleepAndWakeInterruptACollectingSession) {
    auto manager = suite.makeManager();
    manager->setQualificationSessionForTesting(HardwareQualificationSessionPolicy::start(UUID::random(), now()));
    // The notification is handled on the main loop, so the session is looked at after the loop has
    // run.
    suite.mac.post(platform::SimulatedMac::Notification::willSleep);
    suite.loop.runUntilIdle();
    EXPECT_EQ(manager->qualificationSession().value()->interruption, HardwareQualificationSessionInterruption::systemSleep);
    // The manager is destroyed before the wake is posted. A subscription or queued task that
    // outlived it would call into freed memory when the loop runs below.
    manager.reset();
    suite.mac.post(platform::SimulatedMac::Notification::didWake);  // the gone manager hears nothing
    suite.loop.runUntilIdle();
}

TEST_F(ManagerTest, VerifiedHandshakesNeedRealInstancesOnBothSides) {
    auto manager = suite.makeHealthyManager();
    EXPECT_TRUE(manager->hasVerifiedServiceHandshakes());
    auto handshake = *manager->lastHandshake().value();
    // The record is otherwise the accepted one, so the nil instance alone costs the helper side
    // its verified handshake.
    handshake.instanceID = HardwareServiceInstanceIdentity::nilInstanceID();
    manager->setLastHandshakeForTesting(handshake);
    EXPECT_FALSE(manager->hasVerifiedServiceHandshakes());

    // Only the state of the copied evidence is changed. A handshake still held inside evidence
    // that is no longer verified must not be handed out.
    auto unverified = manager->fanGuardianEvidence().value();
    unverified.state = FanGuardianRelayState::unavailable;
    manager->setFanGuardianEvidenceForTesting(unverified);
    EXPECT_FALSE(manager->guardianHandshake());
}

// The test itself is tested on its own (HardwareServiceHandshakeTests); here, when it may run.
TEST_F(ManagerTest, TheRecoveryShapeTestNeedsAnAdmittedSuiteAndRunsOneAtATime) {
    auto manager = suite.makeHealthyManager();
    // Admission is set by hand, as a healthy suite alone is not what this test relies on; the test
    // may start with both.
    manager->setSecureSuiteReadOnlyAdmittedForTesting(true);
    ASSERT_TRUE(manager->canRunGuardianRecoveryShapeTest());
    manager->runGuardianRecoveryShapeTest();
    // The state changes during the call itself, before any answer. That is what closes the gate
    // against a second start while the first is waiting on the loop.
    EXPECT_EQ(manager->guardianRecoveryShapeTestState().value().label(), "Reading recovery shape…");
    EXPECT_FALSE(manager->canRunGuardianRecoveryShapeTest());
    suite.loop.runUntilIdle();
    EXPECT_EQ(manager->guardianRecoveryShapeTestState().value().label(), "Unavailable or rejected");
    // Revoking the evidence takes the old result away too, so a verdict from before the revocation
    // does not stay on display.
    manager->revokePrivilegedEvidence();
    EXPECT_EQ(manager->guardianRecoveryShapeTestState().value(), GuardianRecoveryShapeTestState::notRun());
    EXPECT_FALSE(manager->canRunGuardianRecoveryShapeTest());
}

// The campaign itself is tested on its own (HardwareSleepWakeCampaignTests); here, that the system's
// sleep and wake reach it through the workspace.
TEST_F(ManagerTest, TheWorkspaceDrivesAnArmedSleepWakeCampaign) {
    auto manager = suite.makeHealthyManager();
    // The campaign is offered after the hardware has qualified, so the qualification is put in
    // place before asking.
    suite.markQualified(*manager);
    ASSERT_TRUE(manager->canStartSleepWakeCampaign());
    manager->armSleepWakeCampaign();
    suite.loop.runUntilIdle();
    // The notice may come on the platform's own thread; the campaign takes it on the main loop.
    const std::string armed = manager->sleepWakeCampaignState().value().label();
    // Joining the thread makes sure the notice has been posted before the label is compared. The
    // label is still the armed one, which shows that the other thread queued the event and did not
    // touch the campaign's state.
    std::thread([&] { suite.mac.post(platform::SimulatedMac::Notification::willSleep); }).join();
    EXPECT_EQ(manager->sleepWakeCampaignState().value().label(), armed);
    suite.loop.runUntilIdle();
    EXPECT_EQ(manager->sleepWakeCampaignState().value().label(), "Sleep event captured · waiting for wake");
    suite.loop.advance(40);
    // The new instance is in place before the wake is handled, because the capture made after
    // waking is compared with the one from before the sleep. The guardian keeps its instance,
    // which gives the helper-relaunched verdict.
    suite.helperInstance = UUID::random();
    suite.mac.post(platform::SimulatedMac::Notification::didWake);
    suite.loop.runUntilIdle();
    EXPECT_EQ(manager->sleepWakeCampaignState().value().label(), "Passed · helper relaunched securely");
}

TEST_F(ManagerTest, InstallIsOfferedOnlyForAnUntrustedSuiteReadyToInstall) {
    auto manager = suite.makeManager();
    suite.loop.runUntilIdle();
    // The state and the evaluation are asserted, not just expected, since the next line
    // dereferences the evaluation.
    ASSERT_EQ(manager->state().value(), ManagerLifecycleState::notInstalled());
    ASSERT_TRUE(manager->diagnosticEvaluation().value());
    EXPECT_EQ(manager->diagnosticEvaluation().value()->readiness, HardwareHelperDiagnosticReadiness::readyToInstall);
    EXPECT_TRUE(manager->canInstallSuite());
    // The busy flag alone withdraws the install offer; nothing else has changed since it was
    // granted.
    manager->setBusyForTesting(true);
    EXPECT_FALSE(manager->canInstallSuite());
    EXPECT_FALSE(manager->canRestartSuite());
    suite.enableSuite();
    // The restart offer follows enableSuite at once, with no refresh in between and the busy flag
    // still set.
    EXPECT_TRUE(manager->canRestartSuite());
}

}  // namespace
}  // namespace zolvat
