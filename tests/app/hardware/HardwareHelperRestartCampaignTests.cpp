/*
 * Tests the helper restart campaign twice: alone against a small host, and then through the
 * manager's own methods. A start records the service instances, has the service manager restart
 * the helper, and captures the instances again every two seconds until the helper is new and the
 * guardian is not, or the deadline passes. A proof leads to a health check; a failure leads to a
 * status refresh. The busy flag is shared with other suite actions, so the campaign may release it
 * only when it took it.
 */
#include "app/hardware/HardwareHelperRestartCampaign.hpp"

#include <gtest/gtest.h>

#include "app/hardware/HardwareHelperManager.hpp"
#include "base/Clock.hpp"
#include "platform/sim/SimulatedServiceManager.hpp"
#include "tests/app/hardware/HardwareHelperFixtures.hpp"

namespace zolvat {
namespace {

using testing::HardwareSuiteFixture;
using Campaign = HardwareHelperRestartCampaignState;

const std::string restartHelperList = "com.mervadon.zolvat.hardware-helper.plist";

// The campaign against the simulated daemon registry with the helper enabled. Its captures come
// from a suite that answers on the loop's next turn, as the transport does, with the services
// running at that moment; the host counts what it is asked to do afterwards.
struct RestartCampaignTest : ::testing::Test, HardwareHelperRestartCampaign::Host {
    // The order of the members matters: the campaign is built from the loop, the service manager
    // and the observables, so they are declared before it and outlive it.
    ManualClock clock{Date(800'000'000)};
    MainLoop loop{clock};
    platform::SimulatedServiceManager serviceManager;
    Observable<Campaign> state{Campaign::idle};
    Observable<std::optional<HardwareServiceRestartProof>> proof;
    Observable<bool> isBusy{false};
    HardwareHelperRestartCampaign campaign{loop, serviceManager, *this, {state, proof, isBusy}};
    UUID helperInstance = UUID::random();
    UUID guardianInstance = UUID::random();
    int healthChecks = 0;
    int statusRefreshes = 0;

    void captureServiceInstances(HardwareServiceHandshake::InstanceCapture done) override {
        // The snapshot is made when the posted task runs, not when the capture is asked for. A
        // test can therefore change an instance between turns of the loop, and the next capture
        // reports the new one.
        loop.post([this, done] { done(HardwareServiceInstanceSnapshot{clock.now(), 9, "19", helperInstance, 5, "7", guardianInstance}); });
    }
    void checkHealth() override { ++healthChecks; }
    void refreshSuiteStatus() override { ++statusRefreshes; }

    void SetUp() override {
        // Without the need for approval the registration enables the daemon at once. The call log
        // is cleared afterwards so that a test sees just the calls made by the campaign.
        serviceManager.requiresApproval = false;
        serviceManager.registerDaemon(restartHelperList, [](std::exception_ptr) {});
        serviceManager.calls.clear();
    }
    // The end state common to the failures: no proof, the busy flag released, and one status
    // refresh in place of the health check that follows a success.
    void expectFailed() {
        EXPECT_EQ(label(state.value()), "Rejected · exact restart evidence was incomplete");
        EXPECT_FALSE(proof.value());
        EXPECT_FALSE(isBusy.value());
        EXPECT_FALSE(campaign.isRunning());
        EXPECT_EQ(healthChecks, 0);
        EXPECT_EQ(statusRefreshes, 1);
    }
};

TEST_F(RestartCampaignTest, ANewHelperInstanceBesideTheSameGuardianPasses) {
    campaign.start();
    // State and busy flag change inside start(), before the loop runs, so a second action finds
    // the campaign under way.
    EXPECT_EQ(state.value(), Campaign::refreshing);
    EXPECT_TRUE(isBusy.value());
    loop.runUntilIdle();
    // The first capture still reaches the old helper: no proof yet, another try in two seconds.
    EXPECT_EQ(state.value(), Campaign::verifying);
    EXPECT_TRUE(campaign.isRunning());
    // Restarted in place through the service manager, its registration untouched.
    EXPECT_EQ(serviceManager.calls, std::vector<std::string>{"restart " + restartHelperList});
    const UUID before = helperInstance;
    // The guardian's instance is left alone on purpose. The proof needs a new helper beside the
    // same guardian; two new instances would not pass.
    helperInstance = UUID::random();
    loop.advance(2);
    EXPECT_EQ(label(state.value()), "Passed · only the helper relaunched");
    ASSERT_TRUE(proof.value());
    EXPECT_EQ(proof.value()->before.helperInstanceID, before);
    // The proof holds both captures, and the helper's old and new instances must land on the right
    // sides.
    EXPECT_EQ(proof.value()->after.helperInstanceID, helperInstance);
    EXPECT_FALSE(isBusy.value());
    EXPECT_EQ(healthChecks, 1);
    EXPECT_EQ(statusRefreshes, 0);
}

TEST_F(RestartCampaignTest, AGuardianThatRestartedTooFailsAtTheDeadline) {
    campaign.start();
    loop.runUntilIdle();
    helperInstance = UUID::random();
    guardianInstance = UUID::random();
    // Both instances are new, so no capture can give a proof and the campaign keeps trying. It is
    // still verifying after 118 seconds and has given up by 122, which puts the deadline between
    // the two.
    loop.advance(118);
    EXPECT_EQ(state.value(), Campaign::verifying);
    loop.advance(4);
    expectFailed();
}

TEST_F(RestartCampaignTest, ARestartTheServiceManagerRefusesFailsAndLeavesTheRegistration) {
    // A failure set for this service makes the restart request itself fail, so the campaign ends
    // without waiting for the deadline.
    serviceManager.failures[restartHelperList] = std::make_error_code(std::errc::permission_denied);
    campaign.start();
    loop.runUntilIdle();
    expectFailed();
    // The helper is still registered and enabled, as it was after SetUp: the campaign does not
    // unregister it to force a restart.
    EXPECT_EQ(serviceManager.daemonStatus(restartHelperList), 1);
}

TEST_F(RestartCampaignTest, AResetDropsARunningCampaignButNotAnotherActionsBusyFlag) {
    campaign.start();
    loop.runUntilIdle();
    campaign.reset();
    EXPECT_EQ(state.value(), Campaign::idle);
    EXPECT_FALSE(isBusy.value());
    // This new instance is what the next try would have accepted as proof. After the reset a late
    // capture must change nothing, neither the state nor the host's counters.
    helperInstance = UUID::random();
    loop.advance(10);
    EXPECT_EQ(state.value(), Campaign::idle);
    EXPECT_FALSE(proof.value());
    EXPECT_EQ(healthChecks + statusRefreshes, 0);

    // A suite action holds the flag: a reset of the idle campaign leaves it held.
    isBusy = true;
    campaign.reset();
    EXPECT_TRUE(isBusy.value());
}

// The manager's face of the campaign, against a healthy suite whose hardware has qualified.
struct ManagerRestartCampaignTest : ::testing::Test {
    HardwareSuiteFixture suite;
    std::unique_ptr<HardwareHelperManager> manager;

    void SetUp() override {
        manager = suite.makeHealthyManager();
        // The restart campaign is offered for qualified hardware, so the qualification is put in
        // place before the call log is cleared.
        suite.markQualified(*manager);
        suite.serviceManager.calls.clear();
    }
};

TEST_F(ManagerRestartCampaignTest, TheProofIsFollowedByAHealthCheckOfTheNewHelper) {
    ASSERT_TRUE(manager->canStartHelperRestartCampaign());
    manager->startHelperRestartCampaign();
    // The manager's own busy flag is the one the campaign raises, which also closes the gate for a
    // second start.
    EXPECT_TRUE(manager->isBusy().value());
    EXPECT_FALSE(manager->canStartHelperRestartCampaign());
    suite.loop.runUntilIdle();
    EXPECT_EQ(suite.serviceManager.calls, std::vector<std::string>{"restart " + restartHelperList});
    suite.helperInstance = UUID::random();
    suite.loop.advance(2);
    EXPECT_EQ(manager->helperRestartCampaignState().value(), Campaign::passed);
    EXPECT_FALSE(manager->isBusy().value());
    // The handshake already names the new instance, so the health check that follows the proof has
    // been answered by the relaunched helper.
    EXPECT_EQ(manager->lastHandshake().value()->instanceID, suite.helperInstance);

    // A reset removes the proof together with the state; a passed campaign's proof does not
    // outlast it.
    manager->resetHelperRestartCampaign();
    EXPECT_EQ(manager->helperRestartCampaignState().value(), Campaign::idle);
    EXPECT_FALSE(manager->helperRestartProof().value());
}

TEST_F(ManagerRestartCampaignTest, ARefusedRestartLeavesTheSuiteHealthyAndACollectingSessionPreventsAStart) {
    suite.serviceManager.failures[restartHelperList] = std::make_error_code(std::errc::permission_denied);
    manager->startHelperRestartCampaign();
    suite.loop.runUntilIdle();
    EXPECT_EQ(manager->helperRestartCampaignState().value(), Campaign::failed);
    EXPECT_FALSE(manager->isBusy().value());
    // The refusal concerns the restart alone. The old helper still runs and answers, so the suite
    // stays healthy.
    EXPECT_EQ(manager->state().value(), HardwareHelperLifecycleState::healthy("19"));

    // A restart would change the helper's identity in the middle of a session, so a collecting one
    // blocks the campaign.
    manager->setQualificationSessionForTesting(HardwareQualificationSessionPolicy::start(UUID::random(), suite.clock.now()));
    EXPECT_FALSE(manager->canStartHelperRestartCampaign());
}

// Proof documents exist only for proofs that still validate; this build imports no crash proof.
TEST_F(ManagerRestartCampaignTest, ProofDocumentsAndTheCrashProofImport) {
    EXPECT_FALSE(manager->helperRestartProofJSON());
    EXPECT_FALSE(manager->sleepWakeProofJSON());
    manager->startHelperRestartCampaign();
    suite.loop.runUntilIdle();
    suite.helperInstance = UUID::random();
    suite.loop.advance(2);
    const auto document = manager->helperRestartProofJSON();
    ASSERT_TRUE(document);
    EXPECT_NE(document->find("\"kind\" : \"helper\""), std::string::npos);
    // A copy of the real proof is changed in its schema version alone and put back. The document
    // is withheld because the proof is validated again at each export, not just when it is made.
    auto broken = *manager->helperRestartProof().value();
    broken.schemaVersion = 2;
    manager->setHelperRestartProofForTesting(broken);
    EXPECT_FALSE(manager->helperRestartProofJSON());

    EXPECT_FALSE(manager->canImportGuardianCrashProof());
    EXPECT_EQ(manager->guardianCrashProofStatusText(), "No approved fault harness in this build");
    // The import is refused visibly: the rejected flag is raised, and neither a proof nor a
    // document appears.
    manager->importGuardianCrashProof(Bytes{'{', '}'});
    EXPECT_TRUE(manager->guardianCrashImportRejected().value());
    EXPECT_FALSE(manager->guardianCrashProof().value());
    EXPECT_FALSE(manager->guardianCrashProofJSON());
}

}  // namespace
}  // namespace zolvat
