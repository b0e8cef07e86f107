#include <gtest/gtest.h>

#include "app/hardware/HardwareHelperManager.hpp"
#include "tests/app/hardware/HardwareHelperFixtures.hpp"

namespace zolvat {
namespace {

using testing::HardwareSuiteFixture;
using Campaign = HardwareHelperRestartCampaignState;

// A healthy suite whose hardware has qualified.
struct RestartCampaignTest : ::testing::Test {
    HardwareSuiteFixture suite;
    std::unique_ptr<HardwareHelperManager> manager;

    void SetUp() override {
        manager = suite.makeHealthyManager();
        suite.markQualified(*manager);
        suite.serviceManager.calls.clear();
    }
};

TEST_F(RestartCampaignTest, ANewHelperInstanceBesideTheSameGuardianPasses) {
    ASSERT_TRUE(manager->canStartHelperRestartCampaign());
    manager->startHelperRestartCampaign();
    EXPECT_TRUE(manager->isBusy().value());
    suite.loop.runUntilIdle();
    // The first capture still reaches the old helper: no proof yet, another try in two seconds.
    EXPECT_EQ(manager->helperRestartCampaignState().value(), Campaign::verifying);
    // Restarted in place through the service manager, its registration untouched.
    EXPECT_EQ(suite.serviceManager.calls, std::vector<std::string>{"restart com.mervadon.zolvat.hardware-helper.plist"});
    const UUID before = suite.helperInstance;
    suite.helperInstance = UUID::random();
    suite.loop.advance(2);
    EXPECT_EQ(label(manager->helperRestartCampaignState().value()), "Passed · only the helper relaunched");
    ASSERT_TRUE(manager->helperRestartProof().value());
    EXPECT_EQ(manager->helperRestartProof().value()->before.helperInstanceID, before);
    EXPECT_EQ(manager->helperRestartProof().value()->after.helperInstanceID, suite.helperInstance);
    EXPECT_FALSE(manager->isBusy().value());
    EXPECT_EQ(manager->lastHandshake().value()->instanceID, suite.helperInstance);  // the health check that follows
}

TEST_F(RestartCampaignTest, AGuardianThatRestartedTooFailsAtTheDeadline) {
    manager->startHelperRestartCampaign();
    suite.loop.runUntilIdle();
    suite.helperInstance = UUID::random();
    suite.guardianInstance = UUID::random();
    suite.loop.advance(118);
    EXPECT_EQ(manager->helperRestartCampaignState().value(), Campaign::verifying);
    suite.loop.advance(4);
    EXPECT_EQ(label(manager->helperRestartCampaignState().value()), "Rejected · exact restart evidence was incomplete");
    EXPECT_FALSE(manager->helperRestartProof().value());
    EXPECT_FALSE(manager->isBusy().value());
}

TEST_F(RestartCampaignTest, ARestartTheServiceManagerRefusesFailsAndLeavesTheRegistration) {
    suite.serviceManager.failures["com.mervadon.zolvat.hardware-helper.plist"] =
        std::make_error_code(std::errc::permission_denied);
    manager->startHelperRestartCampaign();
    suite.loop.runUntilIdle();
    EXPECT_EQ(manager->helperRestartCampaignState().value(), Campaign::failed);
    EXPECT_FALSE(manager->isBusy().value());
    EXPECT_EQ(suite.serviceManager.daemonStatus("com.mervadon.zolvat.hardware-helper.plist"), 1);
    EXPECT_EQ(manager->state().value(), HardwareHelperLifecycleState::healthy("19"));
}

TEST_F(RestartCampaignTest, AResetDropsARunningCampaignAndACollectingSessionPreventsAStart) {
    manager->startHelperRestartCampaign();
    suite.loop.runUntilIdle();
    manager->resetHelperRestartCampaign();
    EXPECT_EQ(manager->helperRestartCampaignState().value(), Campaign::idle);
    EXPECT_FALSE(manager->isBusy().value());
    suite.helperInstance = UUID::random();
    suite.loop.advance(10);
    EXPECT_EQ(manager->helperRestartCampaignState().value(), Campaign::idle);

    manager->setQualificationSessionForTesting(HardwareQualificationSessionPolicy::start(UUID::random(), suite.clock.now()));
    EXPECT_FALSE(manager->canStartHelperRestartCampaign());
}

}  // namespace
}  // namespace zolvat

namespace zolvat {
namespace {

// Proof documents exist only for proofs that still validate; this build imports no crash proof.
TEST_F(RestartCampaignTest, ProofDocumentsAndTheCrashProofImport) {
    EXPECT_FALSE(manager->helperRestartProofJSON());
    EXPECT_FALSE(manager->sleepWakeProofJSON());
    manager->startHelperRestartCampaign();
    suite.loop.runUntilIdle();
    suite.helperInstance = UUID::random();
    suite.loop.advance(2);
    const auto document = manager->helperRestartProofJSON();
    ASSERT_TRUE(document);
    EXPECT_NE(document->find("\"kind\" : \"helper\""), std::string::npos);
    auto broken = *manager->helperRestartProof().value();
    broken.schemaVersion = 2;
    manager->helperRestartProof() = broken;
    EXPECT_FALSE(manager->helperRestartProofJSON());

    EXPECT_FALSE(manager->canImportGuardianCrashProof());
    EXPECT_EQ(manager->guardianCrashProofStatusText(), "No approved fault harness in this build");
    manager->importGuardianCrashProof(Bytes{'{', '}'});
    EXPECT_TRUE(manager->guardianCrashImportRejected().value());
    EXPECT_FALSE(manager->guardianCrashProof().value());
    EXPECT_FALSE(manager->guardianCrashProofJSON());
}

}  // namespace
}  // namespace zolvat
