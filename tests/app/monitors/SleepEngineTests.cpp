/*
 * Runs the engine against a simulated Mac and checks each step from two sides: what the engine
 * reports about itself, and what the simulator recorded. Acquire and release calls pass through
 * the power assertion service into the simulator's list of held assertions and its ordered event
 * log. The list shows the end state, while the log also shows how it was reached. Lid readings
 * take a separate path through the registry service.
 */
#include "app/monitors/SleepEngine.hpp"

#include <gtest/gtest.h>

#include "platform/sim/SimulatedMac.hpp"

namespace zolvat {
namespace {

using platform::SimulatedMac;
using SleepAssertionEvent = SimulatedMac::PowerAssertionEvent;

class SleepEngineTests : public ::testing::Test {
protected:
    // Must stay declared before the engine: members are destroyed in reverse order, so the engine
    // can still release its assertion into a living simulator.
    SimulatedMac mac;
    SleepEngine engine{mac.powerAssertionService(), mac.registryService()};
};

TEST_F(SleepEngineTests, StartsWithNothingHeld) {
    EXPECT_EQ(engine.assertionID(), 0u);
    EXPECT_FALSE(engine.isAssertionActive());
    EXPECT_FALSE(engine.keepsDisplayAwake());
}

TEST_F(SleepEngineTests, AcquiringTheHeldKindAgainCreatesNothing) {
    ASSERT_TRUE(engine.acquireAssertion(false));
    ASSERT_TRUE(engine.acquireAssertion(false));
    auto held = mac.powerAssertions();
    // Stops the test here on a wrong count, since the lines below index the first element.
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].id, engine.assertionID());
    EXPECT_EQ(held[0].type, "PreventUserIdleSystemSleep");
    EXPECT_EQ(held[0].name, "Zolvat: Keeping Mac awake while allowing display sleep");
    EXPECT_EQ(held[0].level, 255);
    // One held assertion could also be the result of a replacement; a single event rules that out.
    EXPECT_EQ(mac.powerAssertionEvents().size(), 1u);
}

TEST_F(SleepEngineTests, SwitchingKindCreatesTheNewAssertionBeforeReleasingTheOld) {
    ASSERT_TRUE(engine.acquireAssertion(false));
    auto first = engine.assertionID();
    ASSERT_TRUE(engine.acquireAssertion(true));
    auto second = engine.assertionID();
    EXPECT_NE(first, second);
    EXPECT_TRUE(engine.keepsDisplayAwake());

    // With the new assertion created first, there is no moment in the switch when nothing keeps
    // the Mac awake.
    std::vector<SleepAssertionEvent> expected{{SleepAssertionEvent::Kind::created, first, "PreventUserIdleSystemSleep"},
                                {SleepAssertionEvent::Kind::created, second, "PreventUserIdleDisplaySleep"},
                                {SleepAssertionEvent::Kind::released, first, ""}};
    EXPECT_EQ(mac.powerAssertionEvents(), expected);
    auto held = mac.powerAssertions();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].name, "Zolvat: Keeping Mac and display awake during an active mission");
}

TEST_F(SleepEngineTests, ARefusedSwitchKeepsTheOldAssertion) {
    ASSERT_TRUE(engine.acquireAssertion(false));
    auto first = engine.assertionID();
    // Set only after the first acquire, so that just the switch is refused.
    mac.setRefusesPowerAssertions(true);
    EXPECT_FALSE(engine.acquireAssertion(true));
    EXPECT_TRUE(engine.isAssertionActive());
    EXPECT_FALSE(engine.keepsDisplayAwake());
    EXPECT_EQ(engine.assertionID(), first);
    EXPECT_EQ(mac.powerAssertions().size(), 1u);
}

TEST_F(SleepEngineTests, ARefusalWithNothingHeldLeavesNothingHeld) {
    mac.setRefusesPowerAssertions(true);
    EXPECT_FALSE(engine.acquireAssertion(false));
    EXPECT_FALSE(engine.isAssertionActive());
    EXPECT_EQ(engine.assertionID(), 0u);
}

TEST_F(SleepEngineTests, ReleaseResetsTheKindAndRepeatsHarmlessly) {
    ASSERT_TRUE(engine.acquireAssertion(true));
    engine.releaseAssertion();
    engine.releaseAssertion();
    EXPECT_FALSE(engine.isAssertionActive());
    EXPECT_FALSE(engine.keepsDisplayAwake());
    EXPECT_EQ(engine.assertionID(), 0u);
    EXPECT_TRUE(mac.powerAssertions().empty());
    EXPECT_EQ(mac.powerAssertionEvents().size(), 2u);  // one create, one release

    // A released engine can be used again, here with the other kind.
    ASSERT_TRUE(engine.acquireAssertion(false));
    EXPECT_EQ(mac.powerAssertions().size(), 1u);
}

TEST(SleepEngineLifetimeTests, DestroyingTheEngineReleasesWhatItHolds) {
    SimulatedMac mac;
    {
        // The inner scope ends the engine while the simulator lives on to be asked what is still
        // held.
        SleepEngine engine(mac.powerAssertionService(), mac.registryService());
        ASSERT_TRUE(engine.acquireAssertion(true));
    }
    EXPECT_TRUE(mac.powerAssertions().empty());
}

TEST_F(SleepEngineTests, ReadsTheLidAndTreatsEveryFailureAsOpen) {
    EXPECT_FALSE(engine.readClamshellState());
    mac.setLidClosed(true);
    EXPECT_TRUE(engine.readClamshellState());

    // The lid is still set closed here, so the false comes from the text value.
    mac.setRegistryProperty(SimulatedMac::kPlatformExpertClass, SimulatedMac::kClamshellStateKey, "Yes");
    EXPECT_FALSE(engine.readClamshellState());
    mac.removeRegistryProperty(SimulatedMac::kPlatformExpertClass, SimulatedMac::kClamshellStateKey);
    EXPECT_FALSE(engine.readClamshellState());
    // Without closing the lid again, the false below could come from the key removed above and not
    // from the absent service.
    mac.setLidClosed(true);
    mac.removeRegistryService(SimulatedMac::kPlatformExpertClass);
    EXPECT_FALSE(engine.readClamshellState());
}

}  // namespace
}  // namespace zolvat
