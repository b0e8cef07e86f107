// Power-source descriptions from the UPower mock, and from power-supply folder fixtures where
// UPower cannot be asked.

#include "platform/linux/LinuxPowerSourceService.hpp"

#include <gtest/gtest.h>

#include <map>

#include "tests/platform/linux/LinuxPlatformFixtures.hpp"

namespace zolvat {
namespace {

// The descriptions, or a failure naming what came instead.
std::vector<JSONObject> descriptions(const platform::PowerSourceService& service) {
    // The failures are recorded without ending the test, since gtest's fatal assertions cannot be
    // used in a function that returns a value. The empty list returned then could look like a
    // machine without batteries, but the test has failed already.
    auto sources = service.copyPowerSources();
    if (!sources || !sources->isArray()) {
        ADD_FAILURE() << "no power-source list";
        return {};
    }
    std::vector<JSONObject> list;
    for (const auto& source : sources->asArray()) {
        if (!source.isObject()) {
            // The odd entry is skipped and the remaining ones are still collected, so a later
            // comparison shows what else came.
            ADD_FAILURE() << "a source without a description";
        } else {
            list.push_back(source.asObject());
        }
    }
    return list;
}

// Runs the service against a mocked UPower on a private system bus. Tests change the mock through
// the helpers, then ask the same service again, so they also check that it follows changes.
class UPowerSourcesTests : public testing::PrivateBusTest {
protected:
    std::string device(const std::string& name) const { return "/org/freedesktop/UPower/devices/" + name; }
    // Changes properties of a device the mock already has. The properties are a dictionary in
    // GVariant text form, with each value in angle brackets and a type where the plain number
    // would be read as another one, as in <int64 0>.
    void set(const std::string& name, const std::string& properties) const {
        upower.mock("SetDeviceProperties", {device(name), properties});
    }
    // Gives a device a property the mock did not create it with; later changes to existing ones go
    // through set.
    void add(const std::string& name, const std::string& property, const std::string& value) const {
        upower.mock("AddProperty", {"org.freedesktop.UPower.Device", property, value}, device(name));
    }

    testing::TemporaryDirectory folder{"zolvat-power"};
    testing::PrivateMessageBus systemBus;
    // The machine starts on battery power; a test that plugs it in changes OnBattery on the mock.
    testing::DBusMockService upower{systemBus, testing::DBusMockService::upower, R"({"OnBattery": true})"};
    // Declared last because it needs the bus and the mock running when it is built, and is
    // destroyed before them. The connection belongs to the base class and outlives it. No battery
    // exists at this point, so the tests see the service pick up those added later.
    platform::LinuxPowerSourceService service{connect(systemBus), folder / "power_supply"};
};

TEST_F(UPowerSourcesTests, DescribesTheBatteryAndFollowsItsChanges) {
    EXPECT_TRUE(descriptions(service).empty());  // no battery yet: mains power

    // The level is a percentage and the time to empty is in seconds; the properties added next are
    // in volts and watts. The description uses other units, so the values are chosen to show each
    // conversion.
    upower.mock("AddDischargingBattery", {"BAT0", "Internal", "57.4", "5400"});
    add("BAT0", "Voltage", "<12.5>");
    add("BAT0", "EnergyRate", "<10.0>");
    add("BAT0", "ChargeCycles", "<321>");
    // 57.4 percent becomes 57, 5400 seconds become 90 minutes, and 12.5 volts become 12500
    // millivolts. The current is derived: 10 watts at 12.5 volts are 0.8 amperes, given as 800
    // milliamperes and negative because the battery is discharging. The time to full is 0 as it
    // does not apply while discharging.
    EXPECT_EQ(descriptions(service), (std::vector<JSONObject>{{
                                         {"Type", "InternalBattery"},
                                         {"Transport Type", "Internal"},
                                         {"Name", "Internal"},
                                         {"Is Present", true},
                                         {"Current Capacity", 57},
                                         {"Max Capacity", 100},
                                         {"Power Source State", "Battery Power"},
                                         {"Is Charging", false},
                                         {"Is Charged", false},
                                         {"Time to Empty", 90},
                                         {"Time to Full Charge", 0},
                                         {"Voltage", 12500},
                                         {"Current", -800},
                                         {"Cycle Count", 321},
                                     }}));

    set("BAT0", "{'Percentage': <12.0>, 'TimeToEmpty': <int64 0>}");
    auto drained = descriptions(service);
    // Fatal, unlike the checks after it, because they index the first description.
    ASSERT_EQ(drained.size(), 1u);
    EXPECT_EQ(*drained[0].find("Current Capacity"), JSONValue(12));
    // A time of 0 from a discharging battery means unknown and is given as -1, which keeps it
    // apart from the 0 used for the direction that does not apply.
    EXPECT_EQ(*drained[0].find("Time to Empty"), JSONValue(-1));  // UPower is still estimating

    // Plugged in: charging on mains power.
    upower.call("org.freedesktop.DBus.Properties.Set", {"org.freedesktop.UPower", "OnBattery", "<false>"});
    // The mock's discharging battery lacks this property, so it is added rather than set. 1800
    // seconds are the 30 minutes expected below.
    add("BAT0", "TimeToFull", "<int64 1800>");
    set("BAT0", "{'State': <uint32 1>}");
    auto charging = descriptions(service);
    ASSERT_EQ(charging.size(), 1u);
    // Two changes are seen here: OnBattery on the UPower object has gone to false, and the
    // battery's own State now says charging.
    EXPECT_EQ(*charging[0].find("Power Source State"), JSONValue("AC Power"));
    EXPECT_EQ(*charging[0].find("Is Charging"), JSONValue(true));
    EXPECT_EQ(*charging[0].find("Time to Full Charge"), JSONValue(30));
    // The same 10 watts at 12.5 volts as before, now positive because the current flows into the
    // battery.
    EXPECT_EQ(*charging[0].find("Current"), JSONValue(800));
}

TEST_F(UPowerSourcesTests, SeveralBatteriesComeAfterTheCombinedOneAndPeripheralsAreLeftOut) {
    upower.mock("AddDischargingBattery", {"BAT0", "First", "40.0", "3600"});
    upower.mock("AddDischargingBattery", {"BAT1", "Second", "60.0", "3600"});
    // Made just like the two real batteries; PowerSupply set to false is what marks it as a
    // peripheral and keeps its 5 percent out of the list.
    upower.mock("AddDischargingBattery", {"mouse", "Mouse", "5.0", "3600"});
    set("mouse", "{'PowerSupply': <false>}");
    // The combined battery is given 50 percent, which is also the mean of 40 and 60. With two
    // batteries it stands first in the list, ahead of its parts.
    upower.mock("SetupDisplayDevice", {"2", "2", "50.0", "50.0", "100.0", "10.0", "7200", "0", "true", "''", "1"});

    // Name and level are enough to tell the sources apart; comparing them as a vector checks their
    // order and number too.
    std::vector<std::pair<std::string, JSONValue>> seen;
    for (const auto& description : descriptions(service)) {
        seen.emplace_back(description.find("Name")->asString(), *description.find("Current Capacity"));
    }
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, JSONValue>>{
                        {"DisplayDevice", JSONValue(50)}, {"First", JSONValue(40)}, {"Second", JSONValue(60)}}));
}

// ---- The power-supply folder ----

using Attributes = std::map<std::string, std::string>;

// One fake power-supply folder and the descriptions it should give.
struct PowerSupplyCase {
    const char* name;
    // Supply folder name to its attribute files, each a file name with its content.
    std::map<std::string, Attributes> supplies;
    // Whole descriptions are compared, so a key too many fails as well. A value the supply does
    // not report is left out: without voltage_now there is no Voltage, without cycle_count no
    // Cycle Count.
    std::vector<JSONObject> expected;
};

// Mirrors the layout of /sys/class/power_supply: a folder for each supply, a file for each
// attribute, the value ending in a newline as the kernel writes it. With no supplies nothing is
// created, not even the outer folder, which is what the NoFolder case relies on.
void writeSupplies(const std::filesystem::path& folder, const std::map<std::string, Attributes>& supplies) {
    for (const auto& [supply, attributes] : supplies) {
        std::filesystem::create_directories(folder / supply);
        for (const auto& [name, value] : attributes) testing::writeTextFile(folder / supply / name, value + "\n");
    }
}

class PowerSupplyFolderTests : public ::testing::TestWithParam<PowerSupplyCase> {};

// The supplies are on disk before the service is built, so these cases check a single reading, not
// the following of changes.
TEST_P(PowerSupplyFolderTests, DescribesTheMachinesBatteries) {
    testing::TemporaryDirectory folder{"zolvat-power-supply"};
    writeSupplies(folder / "power_supply", GetParam().supplies);
    // Without a bus there is no UPower to ask.
    platform::LinuxPowerSourceService service(nullptr, folder / "power_supply");
    // The descriptions helper insists on a list, so the cases expecting nothing still need the
    // service to answer with an empty one.
    EXPECT_EQ(descriptions(service), GetParam().expected);
}

// The files count in millionths. Discharging: 30000000 of energy at a power of 15000000 lasts 2
// hours, so 120 minutes; 11800000 microvolts are 11800 millivolts and 1500000 microamperes are
// 1500 milliamperes, negative for the direction. The capacity file wins over the counters, which
// would give 30 of 60, or 50 percent, instead of 42. Charging: 2000000 of 4000000 is 50 percent,
// and the missing 2000000 at 1000000 takes 120 minutes. The last case drops a battery by its
// Device scope and one by its present value of 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, PowerSupplyFolderTests,
    ::testing::Values(
        PowerSupplyCase{"NoFolder", {}, {}},
        PowerSupplyCase{"DischargingWithEnergyCounters",
                        {{"AC", {{"type", "Mains"}, {"online", "0"}}},
                         {"BAT0",
                          {{"type", "Battery"},
                           {"status", "Discharging"},
                           {"capacity", "42"},
                           {"voltage_now", "11800000"},
                           {"current_now", "1500000"},
                           {"power_now", "15000000"},
                           {"energy_now", "30000000"},
                           {"energy_full", "60000000"},
                           {"cycle_count", "120"}}}},
                        {{{"Type", "InternalBattery"},
                          {"Transport Type", "Internal"},
                          {"Name", "BAT0"},
                          {"Is Present", true},
                          {"Current Capacity", 42},
                          {"Max Capacity", 100},
                          {"Power Source State", "Battery Power"},
                          {"Is Charging", false},
                          {"Is Charged", false},
                          {"Time to Empty", 120},
                          {"Time to Full Charge", 0},
                          {"Voltage", 11800},
                          {"Current", -1500},
                          {"Cycle Count", 120}}}},
        // No capacity attribute: the level and the time come from the charge counters.
        PowerSupplyCase{"ChargingWithChargeCounters",
                        {{"ADP1", {{"type", "Mains"}, {"online", "1"}}},
                         {"BAT1",
                          {{"type", "Battery"},
                           {"status", "Charging"},
                           {"charge_now", "2000000"},
                           {"charge_full", "4000000"},
                           {"current_now", "1000000"}}}},
                        {{{"Type", "InternalBattery"},
                          {"Transport Type", "Internal"},
                          {"Name", "BAT1"},
                          {"Is Present", true},
                          {"Current Capacity", 50},
                          {"Max Capacity", 100},
                          {"Power Source State", "AC Power"},
                          {"Is Charging", true},
                          {"Is Charged", false},
                          {"Time to Empty", 0},
                          {"Time to Full Charge", 120},
                          {"Current", 1000}}}},
        // Without a mains supply, the battery's own status tells whether the machine runs on it.
        PowerSupplyCase{"FullWithoutMainsSupplyAndNoFlow",
                        {{"BAT0", {{"type", "Battery"}, {"status", "Full"}, {"capacity", "100"}}}},
                        {{{"Type", "InternalBattery"},
                          {"Transport Type", "Internal"},
                          {"Name", "BAT0"},
                          {"Is Present", true},
                          {"Current Capacity", 100},
                          {"Max Capacity", 100},
                          {"Power Source State", "AC Power"},
                          {"Is Charging", false},
                          {"Is Charged", true},
                          {"Time to Empty", 0},
                          {"Time to Full Charge", 0}}}},
        PowerSupplyCase{"PeripheralAndEmptyBaysAreNotTheMachines",
                        {{"hidpp_battery_0", {{"type", "Battery"}, {"scope", "Device"}, {"capacity", "80"}}},
                         {"BAT1", {{"type", "Battery"}, {"present", "0"}}},
                         {"AC", {{"type", "Mains"}, {"online", "1"}}}},
                        {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zolvat
