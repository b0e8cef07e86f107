// The panel's brightness read from a fake backlight folder and written through the logind mock's
// session.

#include "platform/linux/BacklightDisplayParameterService.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/platform/linux/LinuxPlatformFixtures.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat {
namespace {

using platform::BacklightDisplayParameterService;
constexpr const char* kBacklightSessionPath = "/org/freedesktop/login1/session/c1";
// The one display the service answers for. The tests use kPanel + 1 as a number that names no
// display.
constexpr std::uint64_t kPanel = BacklightDisplayParameterService::kPanelRegistryID;

// Members are built in order: the folder path, the bus, the logind mock on it, then the service
// connected to that bus. The service therefore exists before a test writes any device, and must
// look at the folder when it is asked, not when it is built.
class BacklightDisplayParameterServiceTests : public testing::PrivateBusTest {
protected:
    BacklightDisplayParameterServiceTests() {
        logind.mock("AddSession", {"c1", "seat0", "1000", "user", "true"});
        // "ssu" is subsystem, device name and level. The empty body lets the call succeed, and the
        // mock logs its arguments for brightnessCalls().
        logind.mock("AddMethod", {"org.freedesktop.login1.Session", "SetBrightness", "ssu", "", ""}, kBacklightSessionPath);
    }
    void writeBacklight(const std::string& name, const std::string& type, int actual, int maximum) {
        std::filesystem::create_directories(backlight / name);
        testing::writeTextFile(backlight / name / "type", type + "\n");
        testing::writeTextFile(backlight / name / "actual_brightness", std::to_string(actual) + "\n");
        testing::writeTextFile(backlight / name / "max_brightness", std::to_string(maximum) + "\n");
    }
    std::string brightnessCalls() const { return logind.mock("GetMethodCalls", {"SetBrightness"}, kBacklightSessionPath); }

    testing::TemporaryDirectory folder{"zolvat-backlight"};
    const std::filesystem::path backlight = folder / "backlight";
    testing::PrivateMessageBus systemBus;
    testing::DBusMockService logind{systemBus, testing::DBusMockService::logind};
    BacklightDisplayParameterService service{backlight, connect(systemBus), std::string(kBacklightSessionPath)};
};

TEST_F(BacklightDisplayParameterServiceTests, ReadsThePanelFromTheFirmwareDeviceBeforeTheRawOne) {
    writeBacklight("intel_backlight", "raw", 96000, 96000);
    writeBacklight("acpi_video0", "firmware", 7, 14);
    writeBacklight("broken", "firmware", 1, 0);  // no maximum: no device to use
    EXPECT_EQ(service.displayConnectionIDs(), std::vector<std::uint64_t>{kPanel});
    // 7 of 14 gives 0.5, while the raw device stands at 96000 of 96000, so 1.0 here would mean the
    // wrong device was chosen.
    EXPECT_EQ(service.brightness(kPanel), 0.5);
    EXPECT_EQ(service.brightness(kPanel + 1), std::nullopt);

    // The same service object then answers from intel_backlight, so the choice of device must not
    // be kept from the first read.
    std::filesystem::remove_all(backlight / "acpi_video0");  // its driver went away
    EXPECT_EQ(service.brightness(kPanel), 1.0);
}

TEST_F(BacklightDisplayParameterServiceTests, WritesTheLevelThroughLogindsSessionHeldToTheDevicesRange) {
    writeBacklight("acpi_video0", "firmware", 7, 14);
    struct Case {
        double fraction;
        const char* level;
    };
    // The level is the fraction times the maximum of 14, rounded to the nearest: 0.33 gives 4.62
    // and so 5. Fractions outside 0 to 1 are held to the ends, 1.7 to 14 and -0.2 to 0.
    for (const Case& c : {Case{0.5, "7"}, Case{0.33, "5"}, Case{1.7, "14"}, Case{-0.2, "0"}}) {
        // Without this a level logged for an earlier case could satisfy the search below.
        logind.mock("ClearCalls", {}, kBacklightSessionPath);
        EXPECT_TRUE(service.setBrightness(kPanel, c.fraction)) << c.fraction;
        const std::string calls = brightnessCalls();
        EXPECT_NE(calls.find("[<'backlight'>, <'acpi_video0'>, <uint32 " + std::string(c.level) + ">]"), std::string::npos)
            << c.fraction << ": " << calls;
    }
    logind.mock("ClearCalls", {}, kBacklightSessionPath);
    // NaN has no nearest end of the range, so it is refused instead of clamped.
    EXPECT_FALSE(service.setBrightness(kPanel, std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE(service.setBrightness(kPanel + 1, 0.5));
    // The printed form of an empty call list: neither refused write reached logind.
    EXPECT_EQ(brightnessCalls(), "(@a(tav) [],)\n");
}

TEST_F(BacklightDisplayParameterServiceTests, AbsentPanelOrLogindAnswersAsNoPanel) {
    EXPECT_EQ(service.displayConnectionIDs(), std::vector<std::uint64_t>{});
    EXPECT_EQ(service.brightness(kPanel), std::nullopt);
    EXPECT_FALSE(service.setBrightness(kPanel, 0.5));

    writeBacklight("acpi_video0", "firmware", 7, 14);
    // Writing needs both a session path and a bus connection; these two services lack one each.
    BacklightDisplayParameterService withoutSession(backlight, connect(systemBus), std::nullopt);
    BacklightDisplayParameterService withoutBus(backlight, nullptr, std::string(kBacklightSessionPath));
    EXPECT_EQ(withoutBus.brightness(kPanel), 0.5);  // reading needs no logind
    EXPECT_FALSE(withoutSession.setBrightness(kPanel, 0.5));
    EXPECT_FALSE(withoutBus.setBrightness(kPanel, 0.5));
    // Defines SetBrightness anew so that it raises. An error reply from logind has to come back as
    // false, not as an exception. This stays last because later writes in this test would fail
    // too.
    logind.mock("AddMethod", {"org.freedesktop.login1.Session", "SetBrightness", "ssu", "",
                              "raise dbus.exceptions.DBusException('no', name='org.freedesktop.DBus.Error.AccessDenied')"},
                kBacklightSessionPath);
    EXPECT_FALSE(service.setBrightness(kPanel, 0.5));
}

}  // namespace
}  // namespace zolvat
