/*
 * Checks the polling pace that EnergyPresenceGovernor sets on its services, using fakes that
 * record the interval they are given. The test writes settings and the fakes' state, calls
 * update(), and reads the intervals back. Telemetry and the hardware helper are expected to share
 * one pace.
 */
#include "app/monitors/EnergyPresenceGovernor.hpp"

#include <gtest/gtest.h>

#include "tests/support/FakeControllerServices.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat {
namespace {

// The folder must precede the defaults stored in it, and the governor comes last because it is
// built from all the others.
class EnergyPresenceGovernorTests : public ::testing::Test {
protected:
    testing::TemporaryDirectory folder;
    UserDefaults defaults{folder.path() / "defaults.json"};
    testing::CallLog log;
    testing::FakeBatteryMonitor battery{log};
    testing::FakeThermalMonitor thermal{log};
    testing::FakePresenceMonitor presence{log};
    testing::FakeAudioRouter audio{log};
    testing::FakeDisplayBrightnessMonitor brightness{log};
    testing::FakeTelemetryRecorder telemetry{log};
    testing::FakeHardwareHelperManager helper{log};
    EnergyPresenceGovernor governor{
        EnergyPresenceGovernorServices{defaults, battery, thermal, presence, audio, brightness, telemetry, helper}};

    // The governor follows a presence monitor that has started, as the controller's has.
    void SetUp() override { presence.start([](PresenceState) {}); }
};

TEST_F(EnergyPresenceGovernorTests, PollingFollowsTheProfileTheGuardianAndPresence) {
    struct Row {
        const char* profile;
        bool smartSaving;
        PresenceState presence;
        int thermal;
        double battery, sampling;
    };
    // Balanced with saving on while away gives 60 and 240. Thermal state 3 slows polling to 480
    // and 300 even with an active user. With saving off, being away does not slow the performance
    // profile, which stays at 30 and 30.
    for (Row row : {Row{"balanced", true, PresenceState::away, 0, 60, 240},
                    Row{"sustain", false, PresenceState::active, 3, 480, 300},
                    Row{"performance", false, PresenceState::away, 0, 30, 30}}) {
        defaults.set("energyProfile", row.profile);
        defaults.set("smartPresenceEnergySavingEnabled", row.smartSaving);
        presence.presence = row.presence;
        thermal.state = row.thermal;
        // A second evaluation, since leaving a thermal state takes two calm ones.
        governor.update();
        governor.update();
        EXPECT_EQ(battery.pollingInterval, row.battery) << row.profile;
        EXPECT_EQ(telemetry.interval, row.sampling) << row.profile;
        EXPECT_EQ(helper.interval, row.sampling) << row.profile;
    }
}
}  // namespace
}  // namespace zolvat
