// The Linux platform where its sources are missing (no bus, a bus without the services, empty
// folders), and over the mocks as the program meets them.

#include "platform/linux/LinuxPlatform.hpp"

#include <gtest/gtest.h>

#include "base/Clock.hpp"
#include "tests/platform/linux/LinuxPlatformFixtures.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat {
namespace {

// Each path lies below the test's own folder, so the answers do not depend on the hardware of the
// computer running the tests. None of these entries exists when the platform is built, which is
// what makes each source a missing one. The bus addresses come from the caller, as the tests
// differ in which bus they offer.
platform::LinuxPlatformSources sources(const testing::TemporaryDirectory& folder, std::string systemBus,
                                       std::string sessionBus) {
    platform::LinuxPlatformSources sources{systemBus, sessionBus, folder / "power_supply", folder / "thermal",
                                           folder / "hwmon", folder / "lid"};
    sources.drmFolder = folder / "drm";
    sources.backlightFolder = folder / "backlight";
    sources.i2cDeviceFolder = folder / "dev";
    sources.procFolder = folder / "proc";
    sources.desktopEntryFolders = {folder / "applications"};
    sources.diskStatistics = folder / "diskstats";
    sources.blockFolder = folder / "block";
    sources.netFolder = folder / "net";
    // A socket path that nobody listens on, so connecting fails instead of reaching a sound server
    // of the person running the tests.
    sources.soundServer = "unix:" + (folder / "no-sound-server").string();
    sources.mountInfoFile = folder / "no-mountinfo";
    sources.applicationSupportDirectory = folder / "support";
    sources.hooksFolder = folder / "config" / "zolvat" / "hooks";
    return sources;
}

struct MissingSourceCase {
    const char* name;
    bool privateBuses;  // buses on which no service runs, else no bus at all
    // Only the start of the refusal is compared; the detail after it is left open and printed when
    // the check fails.
    const char* refusalStart;
};

class LinuxPlatformMissingSourcesTests : public ::testing::TestWithParam<MissingSourceCase> {};

TEST_P(LinuxPlatformMissingSourcesTests, AnswersAsAMachineWithoutTheDevice) {
    testing::TemporaryDirectory folder{"zolvat-linux"};
    // Declared before the platform, so that a private bus outlives the platform connected to it.
    // It stays empty in the case without a bus.
    std::optional<testing::PrivateMessageBus> bus;
    std::string address = "unix:path=" + (folder / "no-bus").string();
    // The same private bus then serves as both the system and the session bus. Otherwise the
    // address names a socket in the test's folder that was never created.
    if (GetParam().privateBuses) address = bus.emplace().address();
    ManualClock clock;
    platform::LinuxPlatform machine(clock, sources(folder, address, address));

    EXPECT_FALSE(machine.powerAssertionService().createAssertionWithName("PreventUserIdleSystemSleep",
                                                                       platform::kPowerAssertionLevelOn, "Keeping awake"));
    EXPECT_TRUE(machine.powerAssertionRefusalReason().starts_with(GetParam().refusalStart))
        << machine.powerAssertionRefusalReason();
    // A list without entries, not a missing list: having no battery is a valid answer.
    EXPECT_EQ(machine.powerSourceService().copyPowerSources(), JSONValue(JSONValue::Array{}));  // no battery
    EXPECT_EQ(machine.processInfoService().thermalState(), platform::ProcessInfoService::kThermalStateNominal);
    EXPECT_EQ(machine.registryService().copyProperty(platform::kPlatformExpertClass, platform::kClamshellStateKey),
              std::nullopt);  // no lid: open
    EXPECT_EQ(machine.inputEventSource().secondsSinceLastInputEvent(), 0);
    EXPECT_FALSE(machine.systemPowerControl().requestSystemSleep());
    EXPECT_EQ(machine.systemPowerControl().requestShutdownConfirmation(1, {}),
              platform::SystemPowerControl::ShutdownConfirmation::notShown);
    // Starts as true so that the later check for false also proves the callback ran, and that it
    // did so before requestAuthorization returned.
    bool granted = true;
    std::exception_ptr error;
    machine.userNotificationCenter().requestAuthorization({}, [&](bool answer, std::exception_ptr failure) {
        granted = answer;
        error = failure;
    });
    EXPECT_FALSE(granted);
    EXPECT_TRUE(error);
    // Nothing is expected of these calls but that they return: posting a notification without a
    // server, and adding and removing a sleep observer without logind, must neither throw nor
    // crash.
    machine.userNotificationCenter().add({"a", "Title", "Body", true});
    auto token = machine.workspace().addObserver(platform::WorkspaceNotification::willSleep, [] {});
    machine.workspace().removeObserver(token);

    EXPECT_TRUE(machine.screenService().onlineDisplays().empty());
    EXPECT_EQ(machine.displayParameterService().displayConnectionIDs(), std::vector<std::uint64_t>{});  // no panel
    EXPECT_FALSE(machine.displayParameterService().setBrightness(1, 0.5));
    // The list has to be present and empty. The presence check comes first because the optional
    // may not be read without a value.
    auto ddcDisplays = machine.ddcDisplayBus().onlineDisplays();
    EXPECT_TRUE(ddcDisplays && ddcDisplays->empty());
    EXPECT_TRUE(machine.workspace().runningApplications().empty());
    // No value here, unlike the empty lists above: without the disk statistics file the search
    // itself fails.
    EXPECT_EQ(machine.registryService().copyMatchingServicesProperties("IOBlockStorageDriver"), std::nullopt);
    EXPECT_EQ(machine.audioHardware().deviceListByteSize(), std::nullopt);  // no sound server: no devices
    EXPECT_EQ(machine.peripheralInventory().mountedVolumes(), std::nullopt);
    EXPECT_EQ(machine.peripheralInventory().onlineDisplays(), std::nullopt);  // nobody lists displays
    EXPECT_NE(machine.keychainSource(), "unavailable");  // a Secret Service, else the owner-only files
    auto listener = machine.networkListenerFactory().makeTCPListener({"Zolvat", "_zolvat._tcp"});
    listener->start();  // no Avahi: not offered, yet listening
    EXPECT_TRUE(listener->port().has_value());
    listener->cancel();
}

// The first case has no socket to connect to, so the refusal speaks of the bus. In the second the
// bus answers but nobody owns logind's name, so the refusal carries the bus's own ServiceUnknown
// error. The case name becomes the suffix of the test name.
INSTANTIATE_TEST_SUITE_P(
    Cases, LinuxPlatformMissingSourcesTests,
    ::testing::Values(MissingSourceCase{"NoBus", false, "no system bus: "},
                      MissingSourceCase{"NoServicesOnTheBus", true,
                                        "logind refused the inhibitor lock: org.freedesktop.DBus.Error.ServiceUnknown"}),
    [](const auto& info) { return std::string(info.param.name); });

// The idle time has to come from logind's session properties, as the session bus given to the
// platform does not exist.
TEST(LinuxPlatformTests, FindsItsOwnSessionThroughLogind) {
    testing::TemporaryDirectory folder{"zolvat-linux"};
    testing::PrivateMessageBus systemBus;
    testing::DBusMockService logind{systemBus, testing::DBusMockService::logind};
    // logind resolves "auto" to the caller's session; the mock knows it by that name.
    logind.mock("AddSession", {"auto", "seat0", "1000", "user", "true"});
    // Idle since time zero makes the expected value simple: the seconds since the last input are
    // the clock's time minus 0, so the whole of its time since 1970. A clock standing at 1000
    // seconds would give 1000.
    logind.mock("UpdateProperties", {"org.freedesktop.login1.Session", "{'IdleHint': <true>, 'IdleSinceHint': <uint64 0>}"},
                "/org/freedesktop/login1/session/auto");
    ManualClock clock;
    platform::LinuxPlatform machine(clock, sources(folder, systemBus.address(), "unix:path=" + (folder / "no-bus").string()));
    EXPECT_DOUBLE_EQ(machine.inputEventSource().secondsSinceLastInputEvent(), clock.now().timeIntervalSince1970());
}

}  // namespace
}  // namespace zolvat
