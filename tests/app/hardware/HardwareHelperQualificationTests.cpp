/*
 * Runs whole qualification sessions through the manager, with the helper's sensor answers passing
 * through the real sampling and receipt steps. The fixture brings the suite to the admitted state;
 * a test then starts a session and moves the clock 15 seconds for each further pass. Sessions end
 * qualified, failed or interrupted, and the tests check which exported documents remain available
 * in the first two cases.
 */
#include <gtest/gtest.h>

#include "app/hardware/HardwareHelperManager.hpp"
#include "tests/app/hardware/HardwareHelperFixtures.hpp"
#include "tests/core/helper/HelperTestSupport.hpp"

namespace zolvat {
namespace {

using testing::HardwareSuiteFixture;
using QualificationStatus = HardwareQualificationSessionStatus;

// A healthy, trusted suite on a Mac16,1 whose helper answers with full snapshots.
struct QualificationTest : ::testing::Test {
    // Members are destroyed in reverse order, so the manager goes before the suite whose loop,
    // clock and connector it uses. Swapping the two would leave it with dangling references.
    HardwareSuiteFixture suite;
    std::unique_ptr<HardwareHelperManager> manager;

    void SetUp() override {
        // The model and the sensor answers are set before the manager exists, so its first look at
        // the system already sees them.
        suite.systemValues["hw.model"] = "Mac16,1";
        suite.enableSuite();
        suite.sensors = [](Date at) { return helpertest::validSnapshot(at); };
        manager = suite.makeManager();
        manager->updateDisplayCapability(1, 1, false);
        suite.loop.runUntilIdle();
    }
    // Dereferences an optional, so it may be called only when a session has been started.
    const HardwareQualificationSession& session() const { return *manager->qualificationSession().value(); }
};

TEST_F(QualificationTest, FivePassesFifteenSecondsApartQualifyTheHardware) {
    ASSERT_TRUE(manager->secureSuiteReadOnlyAdmitted().value());
    ASSERT_TRUE(manager->canStartQualificationSession());
    manager->startQualificationSession();
    EXPECT_TRUE(manager->isQualificationSessionCollecting());
    EXPECT_FALSE(manager->canStartQualificationSession());
    // The first pass is due at once, so running the loop without moving the clock gives the first
    // receipt.
    suite.loop.runUntilIdle();
    ASSERT_EQ(session().receipts.size(), 1u) << toString(session().status) << " "
                                             << (session().failure ? std::string(toString(*session().failure)) : "")
                                             << " " << manager->lastSensorError().value().value_or("");
    EXPECT_EQ(session().receipts[0].backendProbes.size(), 2u);
    // Passes fall at 0, 15, 30, 45 and 60 seconds, so these 60 seconds add the four that are
    // missing from five.
    suite.loop.advance(60);
    EXPECT_EQ(session().status, QualificationStatus::qualified) << (session().failure ? int(*session().failure) : -1);
    EXPECT_EQ(session().receipts.size(), 5u);
    // The topology and the service instances are references for comparing the passes of one
    // session; they are dropped when it ends.
    EXPECT_FALSE(manager->qualificationSensorTopology().value());
    EXPECT_FALSE(manager->qualificationServiceInstances().value());
    EXPECT_TRUE(manager->qualificationSessionJSON());
    const auto attempt = manager->qualificationAttemptJSON(suite.clock.now());
    ASSERT_TRUE(attempt);
    EXPECT_NE(attempt->find("\"qualifiesHardware\" : true"), std::string::npos);
}

TEST_F(QualificationTest, AChangedHelperOrAFailedPassEndsTheSession) {
    manager->startQualificationSession();
    suite.loop.runUntilIdle();
    // The first receipt already names the old helper, so the next pass, 15 seconds later, finds
    // another identity and fails the session.
    suite.helperInstance = UUID::random();
    suite.loop.advance(15);
    EXPECT_EQ(session().failure, HardwareQualificationSessionFailure::identityChanged);
    // The session document is withheld for a failed session, while the attempt document is still
    // given and states that it does not qualify the hardware.
    EXPECT_FALSE(manager->qualificationSessionJSON());
    const auto attempt = manager->qualificationAttemptJSON(suite.clock.now());
    ASSERT_TRUE(attempt);
    EXPECT_NE(attempt->find("\"qualifiesHardware\" : false"), std::string::npos);

    suite.loop.runUntilIdle();
    manager->checkHealth();  // learn the new helper
    suite.loop.runUntilIdle();
    // The helper still passes its health check but has no snapshot to give, so the new session is
    // allowed to start and fails at its first pass.
    suite.sensors = nullptr;
    ASSERT_TRUE(manager->canStartQualificationSession());
    manager->startQualificationSession();
    suite.loop.advance(5);
    EXPECT_EQ(session().failure, HardwareQualificationSessionFailure::invalidReceipt);
}

TEST_F(QualificationTest, ASystemSleepInterruptsTheSessionForGood) {
    manager->startQualificationSession();
    suite.loop.runUntilIdle();
    suite.mac.post(platform::SimulatedMac::Notification::willSleep);
    // Both notices are posted before the loop runs again. The wake must not revive the session: 30
    // more seconds would have allowed two passes, yet the single receipt stays alone.
    suite.mac.post(platform::SimulatedMac::Notification::didWake);
    suite.loop.advance(30);
    EXPECT_EQ(session().status, QualificationStatus::interrupted);
    EXPECT_EQ(session().interruption, HardwareQualificationSessionInterruption::systemSleep);
    EXPECT_EQ(session().receipts.size(), 1u);
}

TEST_F(QualificationTest, NoSessionWithoutAVerifiedGuardian) {
    manager->setHelperRestartCampaignStateForTesting(HardwareHelperRestartCampaignState::failed);
    // The start is still offered, but starting checks the guardian's evidence itself and creates
    // no session. The earlier failed restart campaign is reset to idle all the same.
    manager->setFanGuardianEvidenceForTesting(FanGuardianRelayEvidence::unavailable(suite.clock.now()));
    ASSERT_TRUE(manager->canStartQualificationSession());
    manager->startQualificationSession();
    EXPECT_FALSE(manager->qualificationSession().value());
    EXPECT_EQ(manager->helperRestartCampaignState().value(), HardwareHelperRestartCampaignState::idle);
    EXPECT_FALSE(manager->qualificationAttemptJSON(suite.clock.now()));
}

}  // namespace
}  // namespace zolvat
