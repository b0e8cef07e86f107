/*
 * Takes an armed sleep and wake campaign through simulated Mac notifications and checks its phase,
 * label and stored evidence after each. A sleep captured within the window leads to waiting, a
 * later wake to verification, and the helper's answers then decide between proof and failure. Time
 * moves only when a test advances the suite's loop or clock, and each post drains the loop, so an
 * expectation sees the settled state.
 */
#include <gtest/gtest.h>

#include "app/hardware/HardwareHelperManager.hpp"
#include "tests/app/hardware/HardwareHelperFixtures.hpp"

namespace zolvat {
namespace {

using testing::HardwareSuiteFixture;
using Phase = HardwareSleepWakeCampaignState::Phase;
using Notification = platform::SimulatedMac::Notification;

// A healthy suite whose hardware has qualified, armed for a sleep.
struct SleepWakeTest : ::testing::Test {
    HardwareSuiteFixture suite;
    std::unique_ptr<HardwareHelperManager> manager;

    void SetUp() override {
        manager = suite.makeHealthyManager();
        suite.markQualified(*manager);
        ASSERT_TRUE(manager->canStartSleepWakeCampaign());
        manager->armSleepWakeCampaign();
        suite.loop.runUntilIdle();
        ASSERT_EQ(manager->sleepWakeCampaignState().value().label(), "Armed · put the Mac to sleep within 30 seconds");
    }
    Phase phase() const { return manager->sleepWakeCampaignState().value().phase; }
    void post(Notification name) {
        suite.mac.post(name);
        suite.loop.runUntilIdle();
    }
};

TEST_F(SleepWakeTest, AWakeWithANewHelperPassesAsHelperRelaunched) {
    post(Notification::didWake);  // ignored while armed
    EXPECT_EQ(phase(), Phase::armed);
    suite.loop.advance(5);
    post(Notification::willSleep);
    EXPECT_EQ(manager->sleepWakeCampaignState().value().label(), "Sleep event captured · waiting for wake");
    suite.loop.advance(40);  // the arm window no longer applies
    // A different instance after the wake is what turns the pass into a relaunch rather than the
    // same helper answering again.
    suite.helperInstance = UUID::random();
    post(Notification::didWake);
    EXPECT_EQ(manager->sleepWakeCampaignState().value().label(), "Passed · helper relaunched securely");
    ASSERT_TRUE(manager->sleepWakeProof().value());
    EXPECT_FALSE(manager->sleepWakeBefore().value());
}

TEST_F(SleepWakeTest, NoSleepOrALateSleepFails) {
    suite.loop.advance(30);
    EXPECT_EQ(phase(), Phase::failed);

    manager->armSleepWakeCampaign();
    suite.loop.runUntilIdle();
    // The loop stops one second short of the 30 s timeout; the clock then moves alone, so the late
    // sleep arrives before the timer has run.
    suite.loop.advance(29);
    // The window counts from the capture: 31 s later is too late, and fails at once.
    suite.clock.advance(2);
    post(Notification::willSleep);
    EXPECT_EQ(manager->sleepWakeCampaignState().value().label(), "Rejected · fresh signed evidence was incomplete");
    EXPECT_FALSE(manager->sleepWakeBefore().value());
}

TEST_F(SleepWakeTest, ASuiteThatDoesNotAnswerAfterTheWakeFails) {
    post(Notification::willSleep);
    post(Notification::didWake);  // at the same instant: no sleep happened
    EXPECT_EQ(phase(), Phase::sleeping);
    suite.loop.advance(60);
    // With no answers the verification stays open until its own timeout, so the phase is verifying
    // now and failed 31 s later.
    suite.connector.answer = nullptr;
    post(Notification::didWake);
    EXPECT_EQ(phase(), Phase::verifying);
    suite.loop.advance(31);
    EXPECT_EQ(phase(), Phase::failed);
    EXPECT_FALSE(manager->sleepWakeProof().value());
}

}  // namespace
}  // namespace zolvat
