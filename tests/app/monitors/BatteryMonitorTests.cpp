/*
 * Feeds power-source descriptions from a simulated Mac into a BatteryMonitor and checks the level,
 * power state, electrical reading, warnings and polling that come out. Through the fixture, pass()
 * sets a description and makes the monitor read it on the spot, while start() installs a callback
 * that appends to `reported` and begins timed polling on a manually advanced clock. Tests that
 * count reports or warnings call start() first; tests of derived values alone can do without it.
 * The last test replaces the simulated power and process services by Linux ones on a private bus
 * and waits until mocked daemon changes arrive.
 */
#include "app/monitors/BatteryMonitor.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "platform/linux/LinuxPowerSourceService.hpp"
#include "platform/linux/LinuxProcessInfoService.hpp"
#include "platform/linux/MessageBus.hpp"
#include "platform/linux/PowerProfilesLowPowerMode.hpp"
#include "platform/sim/SimulatedMac.hpp"
#include "tests/support/PrivateMessageBus.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/WaitUntil.hpp"

namespace zolvat {
namespace {

using platform::SimulatedMac;

// Capacities are taken as raw JSON values rather than ints so that a test can also hand in a
// string, a fractional number or a zero maximum. The state defaults to running on battery, the
// case in which warnings are possible.
JSONObject battery(JSONValue current, JSONValue maximum, const char* state = "Battery Power") {
    return JSONObject{{"Current Capacity", std::move(current)},
                      {"Max Capacity", std::move(maximum)},
                      {"Power Source State", state}};
}

// Members are built in declaration order: the loop needs the clock, and the monitor needs the loop
// and the simulated Mac's services, so the monitor has to stay below them.
class BatteryMonitorTests : public ::testing::Test {
protected:
    ManualClock clock{Date(800000000)};
    MainLoop loop{clock};
    SimulatedMac mac;
    BatteryMonitor monitor{loop, mac.powerSourceService(), mac.processInfoService(), mac.userNotificationCenter()};
    std::vector<std::pair<int, bool>> reported;

    // The callback records every report in order, so a test can check both how many passes
    // happened and what the latest one said.
    void start(int floor = 15, double interval = 60) {
        monitor.start(floor, [this](int level, bool onBattery) { reported.emplace_back(level, onBattery); }, interval);
    }
    // The update is direct, so results can be read on the next line without running the loop or
    // advancing the clock.
    void pass(JSONObject description) {
        mac.setBatteryDescription(std::move(description));
        monitor.update();
    }
    // The total since the test began; it is never reset, so expectations compare running totals.
    std::size_t posted() const { return mac.userNotifications().size(); }
};

TEST_F(BatteryMonitorTests, LevelRoundsHalvesAwayFromZeroAndKeepsTheLastOnBadCapacities) {
    struct Row {
        JSONValue current, maximum;
        int expected;
    };
    // The order of the rows matters, since a refused row must show the level left by the one
    // before. 2 of 3 is 66.7 and gives 67, and 1 of 8 is 12.5 and gives 13; 150 and -5 are clamped
    // to 100 and 0. A maximum of 0 then keeps that 0. After 40 of 100 sets 40, the string "50" and
    // the fractional-typed 50.0 are both refused and leave 40.
    std::vector<Row> rows{{57, 100, 57}, {2, 3, 67}, {1, 8, 13}, {150, 100, 100}, {-5, 100, 0},
                          {40, 0, 0},    {40, 100, 40}, {"50", 100, 40}, {50.0, 100, 40}};
    for (const auto& row : rows) {
        pass(battery(row.current, row.maximum));
        EXPECT_EQ(monitor.batteryLevel(), row.expected) << writeJSON(row.current) << "/" << writeJSON(row.maximum);
    }
    // The last row was refused, yet the battery still counts as present: a bad capacity costs only
    // the new level.
    EXPECT_TRUE(monitor.isBatteryAvailable());
}

TEST_F(BatteryMonitorTests, ReadsPowerStateChargingTimeToFullAndHealth) {
    JSONObject description = battery(80, 100, "AC Power");
    description.set("Is Charging", true);
    description.set("Time to Full Charge", 45);
    description.set("BatteryHealth", "Fair");
    // Longer than the monitor keeps: 200 characters come back cut to 120.
    description.set("BatteryHealthCondition", std::string(200, 'x'));
    pass(description);
    EXPECT_FALSE(monitor.isOnBattery());
    EXPECT_TRUE(monitor.isCharging());
    EXPECT_EQ(monitor.systemTimeToFullMinutes(), 45);
    EXPECT_EQ(monitor.health(), BatteryHealthStatus::fair);
    EXPECT_EQ(monitor.healthCondition(), std::string(120, 'x'));

    description.set("Time to Full Charge", -1);  // still calculating
    // Matching is by exact case: this value yields unknown, and the lower-case state below does
    // not count as battery power.
    description.set("BatteryHealth", "good");
    description.set("BatteryHealthCondition", "");
    description.set("Power Source State", "battery power");
    pass(description);
    EXPECT_EQ(monitor.systemTimeToFullMinutes(), std::nullopt);
    EXPECT_EQ(monitor.health(), BatteryHealthStatus::unknown);
    EXPECT_EQ(monitor.healthCondition(), std::nullopt);
    EXPECT_FALSE(monitor.isOnBattery());

    // Sets the state to on battery first, so that the next description, which has no state at all,
    // has a true value to keep.
    pass(battery(80, 100, "Battery Power"));
    EXPECT_TRUE(monitor.isOnBattery());
    // A string is not accepted as a charging flag, so the monitor reads not charging, and the 30
    // minutes to full are dropped with it.
    JSONObject withoutState{{"Current Capacity", 70}, {"Max Capacity", 100}, {"Time to Full Charge", 30},
                            {"Is Charging", "yes"}};
    pass(withoutState);
    EXPECT_TRUE(monitor.isOnBattery());  // kept
    EXPECT_FALSE(monitor.isCharging());
    EXPECT_EQ(monitor.systemTimeToFullMinutes(), std::nullopt);  // not charging

    EXPECT_EQ(title(BatteryHealthStatus::poor), "Service recommended");
    EXPECT_EQ(title(BatteryHealthStatus::unknown), "Unavailable");
}

TEST_F(BatteryMonitorTests, KeepsAValidElectricalReadingAndDropsARefusedOne) {
    JSONObject description = battery(50, 100);
    description.set("Voltage", 12600);
    description.set("Current", -1500);
    // Moves the clock off its starting value so that the reading's date, 800000003, proves it was
    // stamped at this pass.
    clock.advance(3);
    pass(description);
    ASSERT_TRUE(monitor.electricalReading());
    // Raw values are divided by 1000: 12600 becomes 12.6 and -1500 becomes -1.5. The current keeps
    // its sign, while the power is the positive product 12.6 * 1.5.
    EXPECT_EQ(*monitor.electricalReading(),
              (BatteryElectricalReading{12.6, -1.5, 12.6 * 1.5, BatteryElectricalDirection::discharging,
                                        Date(800000003)}));

    // A fractional raw value is refused. Unlike the level, the electrical reading is not kept from
    // the pass before but cleared.
    description.set("Voltage", 12600.5);
    pass(description);
    EXPECT_EQ(monitor.electricalReading(), std::nullopt);

    // The good voltage is restored so that the charging flag is the only thing left that can cause
    // the refusal.
    description.set("Voltage", 12600);
    description.set("Is Charging", true);  // while on battery: contradictory
    pass(description);
    EXPECT_EQ(monitor.electricalReading(), std::nullopt);
}

TEST_F(BatteryMonitorTests, WarnsOncePerDischargeBelowTheFloor) {
    start(15);
    struct Step {
        int level;
        const char* state;
        std::size_t postedSoFar;
    };
    // The floor is inclusive: 16 is quiet and 15 warns. At 14 and 19 nothing more is posted.
    // Reaching 20 posts nothing either but has armed the warning again, so the next 15 gives the
    // second. External power arms it too, even at 10%, so unplugging at 10 gives the third, and a
    // low level on external power never warns.
    std::vector<Step> steps{
        {16, "Battery Power", 0}, {15, "Battery Power", 1}, {14, "Battery Power", 1}, {19, "Battery Power", 1},
        {20, "Battery Power", 1}, {15, "Battery Power", 2}, {10, "AC Power", 2},      {10, "Battery Power", 3},
        {15, "AC Power", 3},
    };
    for (const auto& step : steps) {
        pass(battery(step.level, 100, step.state));
        EXPECT_EQ(posted(), step.postedSoFar) << step.level << " " << step.state;
    }
    // The first request came from the step at 15%, which is why the body names that level.
    auto request = mac.userNotifications().front();
    EXPECT_EQ(request.title, "Zolvat — Low Battery");
    EXPECT_EQ(request.body, "Battery at 15%. Releasing sleep prevention to conserve power.");
    EXPECT_TRUE(request.playsDefaultSound);
}

// A floor raised in the settings above the present level warns at once, in the words of a release
// (the mission it ends is still running), and not again at the next reading.
TEST_F(BatteryMonitorTests, AFloorRaisedAboveThePresentLevelWarnsAtOnce) {
    start(15);
    pass(battery(18, 100));
    ASSERT_EQ(posted(), 0u);
    // The call itself compares the level read last, 18, with the new floor of 40 and posts;
    // neither a new reading nor a loop run comes in between.
    monitor.setThresholdPercent(40);
    ASSERT_EQ(posted(), 1u);
    EXPECT_EQ(mac.userNotifications().back().body, "Battery at 18%. Releasing sleep prevention to conserve power.");
    pass(battery(18, 100));
    EXPECT_EQ(posted(), 1u);
}

TEST_F(BatteryMonitorTests, AHugeFloorDoesNotOverflowTheRearmLevel) {
    start(INT_MAX);
    // Floor plus margin would exceed the int range, and a wrapped sum would be -2. A level of 100
    // would then look recovered, so the check that the monitor still counts as below the threshold
    // guards the sum.
    monitor.setRecoveryMarginPercent(INT_MAX);
    pass(battery(50, 100));
    EXPECT_EQ(posted(), 1u);
    pass(battery(100, 100));
    EXPECT_TRUE(monitor.wasBelowThreshold());
    EXPECT_EQ(posted(), 1u);
}

TEST_F(BatteryMonitorTests, UnreadableAndMissingPowerSources) {
    start();
    // Begins from a readable battery on external power, so the (0, true) reported next can only
    // come from the unreadable source.
    pass(battery(50, 100, "AC Power"));
    mac.setPowerSources(std::nullopt);
    monitor.update();
    EXPECT_EQ(reported.back(), std::make_pair(0, true));
    EXPECT_FALSE(monitor.isBatteryAvailable());
    EXPECT_EQ(posted(), 0u);  // the unreadable state arms no warning

    // An object instead of a list, and a list holding only null, are treated like no answer at
    // all: level 0 on battery.
    for (JSONValue sources : {JSONValue(JSONObject{}), JSONValue(JSONValue::Array{nullptr})}) {
        mac.setPowerSources(sources);
        monitor.update();
        EXPECT_EQ(reported.back(), std::make_pair(0, true));
    }

    // A readable low battery afterwards stays quiet until the warning is armed again.
    pass(battery(10, 100));
    EXPECT_EQ(posted(), 0u);

    // An empty list is a valid answer, unlike the shapes above. It reports 100 and not on battery,
    // and clears the below-threshold mark that the unreadable state had left.
    mac.setPowerSources(JSONValue(JSONValue::Array{}));  // a Mac without a battery
    monitor.update();
    EXPECT_EQ(reported.back(), std::make_pair(100, false));
    EXPECT_FALSE(monitor.wasBelowThreshold());
    EXPECT_FALSE(monitor.isBatteryAvailable());
    EXPECT_EQ(monitor.health(), BatteryHealthStatus::unknown);
}

TEST_F(BatteryMonitorTests, PollsAtItsIntervalAndReschedulesOnlyOnAChange) {
    // The interval has a lower bound: 5 seconds is asked for and 15 is used.
    start(15, 5);
    EXPECT_EQ(monitor.pollingInterval(), 15);
    EXPECT_EQ(reported.size(), 1u);  // at once
    loop.advance(15);
    EXPECT_EQ(reported.size(), 2u);

    // Unchanged values, however often they come, leave the next pass where it was.
    for (double unchanged : {15.0, 5.0, double(NAN)}) {
        loop.advance(5);
        monitor.setPollingInterval(unchanged);
    }
    EXPECT_EQ(monitor.pollingInterval(), 15);
    EXPECT_EQ(reported.size(), 3u);

    // The clock stands at 40 with a pass due at 45. The change to 20 moves it to 60, so nothing
    // comes by 55 and the fourth report arrives at 60.
    loop.advance(10);
    monitor.setPollingInterval(20);  // a change: the next pass is a full new interval away
    loop.advance(15);
    EXPECT_EQ(reported.size(), 3u);
    loop.advance(5);
    EXPECT_EQ(reported.size(), 4u);

    start(15, 60);  // a second start leaves one timer
    // Drops the report that start() makes at once. A leftover 20-second timer would add further
    // reports within the next 60 seconds.
    reported.clear();
    loop.advance(60);
    EXPECT_EQ(reported.size(), 1u);

    monitor.stop();
    // On a stopped monitor the new interval is stored but sets no timer going.
    monitor.setPollingInterval(30);
    loop.advance(600);
    EXPECT_EQ(reported.size(), 1u);
    EXPECT_EQ(monitor.pollingInterval(), 30);
}

TEST_F(BatteryMonitorTests, SetPollingIntervalBeforeStartSchedulesNothing) {
    monitor.setPollingInterval(20);
    loop.advance(100);
    EXPECT_EQ(monitor.batteryLevel(), 100);  // never polled
    // Switched on before the start, so the first pass has to pick it up without any change being
    // announced.
    mac.setLowPowerModeEnabled(true);
    start();
    EXPECT_TRUE(monitor.isLowPowerModeEnabled());
    EXPECT_EQ(monitor.batteryLevel(), 80);
}

// UPower's and power-profiles-daemon's announced changes are read at once, on a pace at which no
// poll would come during the test.
TEST(BatteryMonitorOverUPowerTests, FollowsTheAnnouncedChangesOfThePowerSourceAndOfLowPowerMode) {
    testing::PrivateMessageBus systemBus;
    testing::DBusMockService upower{systemBus, testing::DBusMockService::upower, R"({"OnBattery": true})"};
    testing::DBusMockService profiles{systemBus, testing::DBusMockService::powerProfilesDaemon,
                                      R"({"ActiveProfile": "balanced"})"};
    upower.mock("AddDischargingBattery", {"BAT0", "Internal", "5.0", "600"});
    std::string failure;
    auto bus = platform::MessageBus::connect(platform::MessageBus::Kind::system, systemBus.address(), failure);
    ASSERT_TRUE(bus) << failure;
    testing::TemporaryDirectory folder{"zolvat-power"};
    // The test puts nothing at the paths under this folder, so the readings it expects have to
    // come over the bus.
    platform::LinuxPowerSourceService powerSources{bus.get(), folder / "power_supply"};
    platform::PowerProfilesLowPowerMode lowPower{bus.get()};
    platform::LinuxProcessInfoService processInfo{folder / "thermal", folder / "hwmon", std::chrono::seconds(5),
                                                  &lowPower};
    // No handler runs once the services it reaches are going.
    struct StopDispatching {
        platform::MessageBus& bus;
        // Declared after the services and before the monitor, so on leaving the test the monitor
        // is destroyed first, then dispatching stops, and only then do the services go.
        ~StopDispatching() { bus.stopDispatching(); }
    } stopDispatching{*bus};
    SimulatedMac mac;
    MainLoop loop;
    BatteryMonitor monitor{loop, powerSources, processInfo, mac.userNotificationCenter()};
    std::vector<std::pair<int, bool>> reported;
    monitor.start(15, [&](int level, bool onBattery) { reported.emplace_back(level, onBattery); }, 86400);
    ASSERT_EQ(reported, (std::vector<std::pair<int, bool>>{{5, true}}));
    // Runs the loop again and again until the latest report matches, since bus changes arrive at
    // their own time. Only the last report is compared, so others may come before it.
    auto heard = [&](std::pair<int, bool> reading) {
        return testing::waitUntil([&] {
            loop.runUntilIdle();
            return !reported.empty() && reported.back() == reading;
        });
    };

    // The charger: the daemon's OnBattery.
    upower.call("org.freedesktop.DBus.Properties.Set", {"org.freedesktop.UPower", "OnBattery", "<false>"});
    EXPECT_TRUE(heard({5, false}));
    // The battery's own reading.
    upower.mock("SetDeviceProperties", {"/org/freedesktop/UPower/devices/BAT0", "{'Percentage': <40.0>}"});
    EXPECT_TRUE(heard({40, false}));
    profiles.call("org.freedesktop.DBus.Properties.Set", {"net.hadess.PowerProfiles", "ActiveProfile", "<'power-saver'>"});
    EXPECT_TRUE(testing::waitUntil([&] {
        loop.runUntilIdle();
        return monitor.isLowPowerModeEnabled();
    }));
}

}  // namespace
}  // namespace zolvat
