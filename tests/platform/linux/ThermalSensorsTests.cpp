// The thermal state from thermal-zone and hwmon folder fixtures.

#include "platform/linux/ThermalSensors.hpp"

#include <gtest/gtest.h>

#include <map>

#include "base/Clock.hpp"
#include "base/MainLoop.hpp"
#include "platform/linux/LinuxProcessInfoService.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat {
namespace {

using SysfsFiles = std::map<std::string, std::string>;  // relative path -> content

// Creates the parent folders as needed and ends the content with a newline, as sysfs attributes
// do. A later call can name a single path, so a test changes one reading and leaves the rest of
// its fixture standing.
void writeFiles(const std::filesystem::path& root, const SysfsFiles& files) {
    for (const auto& [path, content] : files) {
        std::filesystem::create_directories((root / path).parent_path());
        testing::writeTextFile(root / path, content + "\n");
    }
}

// A zone at `temperature` with active 50 °C, passive 80 °C and critical 100 °C trips.
SysfsFiles laptopZone(const std::string& zone, const std::string& temperature) {
    // Values are in thousandths of a degree, so "80000" is 80 °C. The critical trip comes first
    // and the active one last: the verdict has to come from the type of a trip, not from its
    // number.
    return {{"thermal/" + zone + "/temp", temperature},
            {"thermal/" + zone + "/trip_point_0_type", "critical"},
            {"thermal/" + zone + "/trip_point_0_temp", "100000"},
            {"thermal/" + zone + "/trip_point_1_type", "passive"},
            {"thermal/" + zone + "/trip_point_1_temp", "80000"},
            {"thermal/" + zone + "/trip_point_2_type", "active"},
            {"thermal/" + zone + "/trip_point_2_temp", "50000"}};
}

// Insertion keeps what is already there: for a path in both maps the content from `a` stays. So
// `b` can add a zone or a `mode` file, but cannot replace a temperature that `a` has set.
SysfsFiles merged(SysfsFiles a, const SysfsFiles& b) {
    a.insert(b.begin(), b.end());
    return a;
}

// One fixture and its verdict: 0 below the limits, 1 from an active trip, 2 from a passive trip or
// a sensor's `max`, 3 from a hot or critical trip or a sensor's `crit` or `emergency`.
struct ThermalCase {
    // Becomes the last part of the test's name, so it must be unique in the suite and hold
    // letters, digits or underscores.
    const char* name;
    SysfsFiles files;
    int expected;
};

class ThermalSensorsTests : public ::testing::TestWithParam<ThermalCase> {};

TEST_P(ThermalSensorsTests, GivesTheHottestVerdict) {
    testing::TemporaryDirectory root{"zolvat-thermal"};
    // With an empty map nothing is created, so `NoZonesNorSensors` also covers `thermal` and
    // `hwmon` folders that do not exist.
    writeFiles(root.path(), GetParam().files);
    EXPECT_EQ(platform::thermalStateOf(root / "thermal", root / "hwmon"), GetParam().expected);
}

// Reaching a limit is enough: 50000 on the 50000 trip gives 1, and 105000 on a `crit` of 105000
// gives 3. A disabled zone is left out even at 120 °C, past its critical trip. A trip of 0 must be
// dropped before comparing, since 40000 lies above it and would give 3. Sensors are held against
// their own limits, and the highest verdict of all inputs wins.
INSTANTIATE_TEST_SUITE_P(
    Cases, ThermalSensorsTests,
    ::testing::Values(
        ThermalCase{"NoZonesNorSensors", {}, 0},
        ThermalCase{"BelowEveryTrip", laptopZone("thermal_zone0", "45000"), 0},
        ThermalCase{"FansRunning", laptopZone("thermal_zone0", "50000"), 1},
        ThermalCase{"Throttled", laptopZone("thermal_zone0", "85000"), 2},
        ThermalCase{"AtTheCriticalTrip", laptopZone("thermal_zone0", "100000"), 3},
        ThermalCase{"HotTrip",
                    {{"thermal/thermal_zone3/temp", "92000"},
                     {"thermal/thermal_zone3/trip_point_0_type", "hot"},
                     {"thermal/thermal_zone3/trip_point_0_temp", "90000"}},
                    3},
        ThermalCase{"DisabledZoneIsSkipped", merged(laptopZone("thermal_zone0", "120000"), {{"thermal/thermal_zone0/mode", "disabled"}}), 0},
        ThermalCase{"TheHottestZoneCounts",
                    merged(laptopZone("thermal_zone0", "40000"), laptopZone("thermal_zone1", "81000")), 2},
        ThermalCase{"UnsetTripIsNoLimit",
                    {{"thermal/thermal_zone0/temp", "40000"},
                     {"thermal/thermal_zone0/trip_point_0_type", "critical"},
                     {"thermal/thermal_zone0/trip_point_0_temp", "0"}},
                    0},
        ThermalCase{"SensorAboveItsHighLimit",
                    {{"hwmon/hwmon1/temp1_input", "90000"}, {"hwmon/hwmon1/temp1_max", "85000"},
                     {"hwmon/hwmon1/temp1_crit", "100000"}, {"hwmon/hwmon1/temp2_input", "30000"}},
                    2},
        ThermalCase{"SensorAtItsCriticalLimit",
                    {{"hwmon/hwmon0/temp1_input", "40000"}, {"hwmon/hwmon0/temp1_max", "85000"},
                     {"hwmon/hwmon0/temp2_input", "105000"}, {"hwmon/hwmon0/temp2_crit", "105000"}},
                    3},
        ThermalCase{"SensorAtItsEmergencyLimit",
                    {{"hwmon/hwmon0/temp1_input", "110000"}, {"hwmon/hwmon0/temp1_emergency", "110000"}}, 3},
        ThermalCase{"SensorWithoutLimits", {{"hwmon/hwmon0/temp1_input", "99000"}}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LinuxProcessInfoServiceTests, TellsObserversOnTheLoopWhenTheStateChanges) {
    testing::TemporaryDirectory root{"zolvat-thermal"};
    writeFiles(root.path(), laptopZone("thermal_zone0", "45000"));
    ManualClock clock;
    MainLoop loop(clock);
    // The last argument is the time between polls, which the steps of the manual clock below are
    // measured against.
    platform::LinuxProcessInfoService processInfo(root / "thermal", root / "hwmon", std::chrono::seconds(4));
    int calls = 0;
    // Registered before the loop is known: the change it hears counts from here.
    auto token = processInfo.addThermalStateObserver([&] { ++calls; });
    // At 45 °C the state is 0, the one the observer's first change is told against.
    EXPECT_EQ(processInfo.thermalState(), 0);
    EXPECT_FALSE(processInfo.isLowPowerModeEnabled());
    writeFiles(root.path(), {{"thermal/thermal_zone0/temp", "85000"}});
    processInfo.follow(loop);
    // Just short of the four-second poll: the new 85 °C is already on disk, yet nobody is told
    // until the further 0.1 s completes the interval.
    loop.advance(3.9);
    EXPECT_EQ(calls, 0);
    loop.advance(0.1);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(processInfo.thermalState(), 2);
    // An unchanged state is not told again.
    loop.advance(8);
    EXPECT_EQ(calls, 1);

    // A removed observer hears nothing of the change that the one still there hears.
    processInfo.removeObserver(token);
    // The witness shows that the poll ran and found a change, from 2 back to 0. Without it,
    // `calls` staying at 1 could also mean that nothing had happened.
    int witnessCalls = 0;
    processInfo.addThermalStateObserver([&] { ++witnessCalls; });
    writeFiles(root.path(), {{"thermal/thermal_zone0/temp", "45000"}});
    loop.advance(4);
    EXPECT_EQ(witnessCalls, 1);
    EXPECT_EQ(calls, 1);
}

TEST(LinuxProcessInfoServiceTests, HoldsTemperaturesAgainstLimitsReadAgainEachMinute) {
    testing::TemporaryDirectory root{"zolvat-thermal"};
    writeFiles(root.path(), laptopZone("thermal_zone0", "70000"));  // fans run: fair
    ManualClock clock;
    MainLoop loop(clock);
    platform::LinuxProcessInfoService processInfo(root / "thermal", root / "hwmon", std::chrono::seconds(4));
    processInfo.follow(loop);
    int calls = 0;
    processInfo.addThermalStateObserver([&] { ++calls; });
    // The first poll finds the state that was there at the start, so the observer hears nothing,
    // as the zero count below confirms.
    loop.advance(4);

    // The firmware lowers its passive trip below the temperature: found with the limits, within
    // the minute, where a change of temperature is found at the next poll.
    writeFiles(root.path(), {{"thermal/thermal_zone0/trip_point_1_temp", "60000"}});
    // Sixty seconds after `follow`, the polls still use the passive trip of 80 °C. The next poll,
    // at 64 seconds, holds 70 °C against the new 60 °C and the state goes from 1 to 2.
    loop.advance(56);
    EXPECT_EQ(calls, 0);
    loop.advance(4);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(processInfo.thermalState(), 2);
    // 40 °C is below all the trips, old or new, so one poll is enough to bring the state to 0.
    writeFiles(root.path(), {{"thermal/thermal_zone0/temp", "40000"}});
    loop.advance(4);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(processInfo.thermalState(), 0);
}

}  // namespace
}  // namespace zolvat
