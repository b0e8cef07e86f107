/*
 * Takes a sleep and wake campaign through its phases on a manual clock. Arming captures the
 * running services, a sleep event moves the campaign on, and a later wake starts a second capture
 * that decides between passed and failed. The fixture is also the campaign's host, so it answers
 * those captures and can change the instance IDs between them. Events that arrive in the wrong
 * phase leave the phase as it was.
 */
#include "app/hardware/HardwareSleepWakeCampaign.hpp"

#include <gtest/gtest.h>

#include "app/hardware/HardwareHelperTransport.hpp"
#include "base/Clock.hpp"

namespace zolvat {
namespace {

using Phase = HardwareSleepWakeCampaignState::Phase;
using SleepWakeCapture = std::variant<HardwareServiceInstanceSnapshot, std::exception_ptr>;

// The campaign armed for a sleep. Its captures come from a suite that answers on the loop's next
// turn, as the transport does, with the services running at that moment.
struct SleepWakeTest : ::testing::Test, HardwareSleepWakeCampaign::Host {
    ManualClock clock{Date(800'000'000)};
    MainLoop loop{clock};
    // These observables are handed to the campaign when it is built, so they are declared before
    // it; the tests read its results from them.
    Observable<HardwareSleepWakeCampaignState> state;
    Observable<std::optional<HardwareSleepWakeProof>> proof;
    Observable<std::optional<HardwareServiceInstanceSnapshot>> before;
    Observable<std::optional<Date>> willSleepAt;
    HardwareSleepWakeCampaign campaign{loop, *this, {state, proof, before, willSleepAt}};
    UUID helperInstance = UUID::random();
    UUID guardianInstance = UUID::random();
    bool answering = true;
    int diagnosticRefreshes = 0;

    void captureServiceInstances(HardwareServiceHandshake::InstanceCapture done) override {
        // The answering flag, the time and the IDs are read when the posted task runs, not when
        // the capture is asked for. A test can therefore still change them before it next runs the
        // loop.
        loop.post([this, done] {
            if (!answering) {
                return done(std::make_exception_ptr(HardwareHelperTransportError(HardwareHelperTransportError::Case::timedOut)));
            }
            done(HardwareServiceInstanceSnapshot{clock.now(), 9, "19", helperInstance, 5, "7", guardianInstance});
        });
    }
    void refreshDiagnostics() override { ++diagnosticRefreshes; }

    // The campaign counts as running from arm() on, but it shows as armed only once the first
    // capture has come back through the loop.
    void SetUp() override {
        campaign.arm();
        EXPECT_TRUE(campaign.isRunning());
        loop.runUntilIdle();
        ASSERT_EQ(state.value().label(), "Armed · put the Mac to sleep within 30 seconds");
    }
    Phase phase() const { return state.value().phase; }
};

TEST_F(SleepWakeTest, AWakeWithANewHelperPassesAsHelperRelaunched) {
    campaign.recordSystemDidWake(clock.now());  // ignored while armed
    EXPECT_EQ(phase(), Phase::armed);
    loop.advance(5);
    campaign.recordSystemWillSleep(clock.now());
    EXPECT_EQ(state.value().label(), "Sleep event captured · waiting for wake");
    loop.advance(40);  // the arm window no longer applies
    // The new ID has to be in place before the loop runs the second capture. The guardian keeps
    // its ID, so the helper alone has been relaunched.
    helperInstance = UUID::random();
    campaign.recordSystemDidWake(clock.now());
    EXPECT_EQ(phase(), Phase::verifying);
    loop.runUntilIdle();
    EXPECT_EQ(state.value().label(), "Passed · helper relaunched securely");
    ASSERT_TRUE(proof.value());
    EXPECT_EQ(proof.value()->after.helperInstanceID, helperInstance);
    EXPECT_FALSE(before.value());
    EXPECT_FALSE(campaign.isRunning());
    EXPECT_EQ(diagnosticRefreshes, 1);

    campaign.reset();
    EXPECT_EQ(state.value().label(), "Not armed");
    EXPECT_FALSE(proof.value());
}

TEST_F(SleepWakeTest, NoSleepOrALateSleepFails) {
    // The limit is inclusive: at exactly 30 s the campaign has already failed. It can be armed
    // again from there without a reset.
    loop.advance(30);
    EXPECT_EQ(phase(), Phase::failed);

    campaign.arm();
    loop.runUntilIdle();
    // The loop runs its timers up to 29 s, then only the clock moves on to 31 s. The timeout has
    // had no turn, so the sleep event itself must be checked against the window.
    loop.advance(29);
    // The window counts from the capture: 31 s later is too late, and fails at once.
    clock.advance(2);
    campaign.recordSystemWillSleep(clock.now());
    EXPECT_EQ(state.value().label(), "Rejected · fresh signed evidence was incomplete");
    EXPECT_FALSE(before.value());
}

TEST_F(SleepWakeTest, ASuiteThatDoesNotAnswerAfterTheWakeFails) {
    campaign.recordSystemWillSleep(clock.now());
    campaign.recordSystemDidWake(clock.now());  // at the same instant: no sleep happened
    EXPECT_EQ(phase(), Phase::sleeping);
    loop.advance(60);
    answering = false;
    campaign.recordSystemDidWake(clock.now());
    // A capture that times out does not fail the campaign at once. It is still verifying 29 s
    // after the wake and has failed by 31 s.
    loop.advance(29);
    EXPECT_EQ(phase(), Phase::verifying);  // the services may still be coming back
    loop.advance(2);
    EXPECT_EQ(phase(), Phase::failed);
    EXPECT_FALSE(proof.value());
}

TEST_F(SleepWakeTest, AResetCancelsTheArmedWindow) {
    campaign.reset();
    // Goes well past the 30 s window, so a timer left over from arming would have turned idle into
    // failed.
    loop.advance(60);
    EXPECT_EQ(phase(), Phase::idle);
    campaign.recordSystemWillSleep(clock.now());
    EXPECT_EQ(phase(), Phase::idle);
}

}  // namespace
}  // namespace zolvat
