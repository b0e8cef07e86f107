/*
 * Drives a SystemdServiceManager against mocked systemd and polkit services on a private bus, with
 * an application bundle and a unit folder inside a temporary directory. SetUp writes two property
 * lists into the bundle and teaches the systemd mock the methods for unit files. A test first sets
 * polkit's answer with allow, then registers or unregisters daemons by property list name. The
 * outcome is read from the unit files on disk, from daemonStatus and from the calls that the two
 * mocks recorded.
 */
#include "platform/linux/SystemdServiceManager.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <system_error>

#include "tests/platform/linux/LinuxPlatformFixtures.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat::platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* helperList = "com.mervadon.zolvat.hardware-helper.plist";
constexpr const char* guardianList = "com.mervadon.zolvat.fan-guardian.plist";
constexpr const char* helperUnit = "com.mervadon.zolvat.hardware-helper.service";
constexpr const char* guardianUnit = "com.mervadon.zolvat.fan-guardian.service";
constexpr const char* manager = "org.freedesktop.systemd1.Manager";

std::string propertyList(const std::string& label, const std::string& program, const std::string& extra) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>Label</key><string>" + label +
           "</string><key>BundleProgram</key><string>" + program + "</string>" + extra + "</dict></plist>\n";
}

// GVariant text of a string.
std::string quoted(const std::string& text) { return "'" + std::regex_replace(text, std::regex("'"), "\\'") + "'"; }

// The systemd and polkit services of a private system bus, and a bundle whose folder has a space.
class SystemdServiceManagerTest : public testing::PrivateBusTest {
protected:
    // The members are built before this runs, so the service is constructed while the bundle and
    // the unit folder do not exist yet.
    void SetUp() override {
        fs::create_directories(bundle / "Contents/Library/LaunchDaemons");
        testing::writeTextFile(bundle / "Contents/Library/LaunchDaemons" / helperList,
                               propertyList("com.mervadon.zolvat.hardware-helper",
                                            "Contents/Resources/ZolvatHardwareHelper", ""));
        // Only the guardian has KeepAlive with SuccessfulExit false, which must become
        // Restart=on-failure; the helper, without the key, must get Restart=always.
        testing::writeTextFile(bundle / "Contents/Library/LaunchDaemons" / guardianList,
                               propertyList("com.mervadon.zolvat.fan-guardian", "Contents/Resources/ZolvatFanGuardian",
                                            "<key>KeepAlive</key><dict><key>SuccessfulExit</key><false/></dict>"));
        fs::create_directory(units);
        // What the template leaves out: the unit files' own methods, enabled-ness kept on the mock.
        addManagerMethod("Reload", "", "", "");
        // The set lives on the mock object and grows by union, so enabling the guardian and then
        // the helper leaves both enabled. getattr supplies an empty set before the first call.
        addManagerMethod("EnableUnitFiles", "asbb", "ba(sss)",
                         "self.enabled = getattr(self, 'enabled', set()) | set(args[0]); ret = (True, [])");
        addManagerMethod("DisableUnitFiles", "asb", "a(sss)",
                         "self.enabled = getattr(self, 'enabled', set()) - set(args[0]); ret = []");
        addManagerMethod("GetUnitFileState", "s", "s",
                         "ret = 'enabled' if args[0] in getattr(self, 'enabled', set()) else 'disabled'");
        systemd.mock("AddMockUnit", {quoted(helperUnit)});
        systemd.mock("AddMockUnit", {quoted(guardianUnit)});
    }

    void addManagerMethod(const std::string& name, const std::string& in, const std::string& out,
                          const std::string& code) {
        // The Python code holds single quotes of its own, which quoted escapes so that the whole
        // stays one GVariant string.
        systemd.mock("AddMethod", {quoted(manager), quoted(name), quoted(in), quoted(out), quoted(code)});
    }

    void allow(bool allowed) {
        // GVariant text cannot show the element type of an empty list, so the type is written in
        // front of it.
        polkit.mock("SetAllowed", {allowed ? "['" + std::string(SystemdServiceManager::authorizationAction) + "']"
                                           : "@as []"});
    }

    // The manager methods systemd was called with, in order.
    std::vector<std::string> systemdCalls() const {
        const std::string calls = systemd.mock("GetCalls");
        const std::regex method("'(Reload|EnableUnitFiles|DisableUnitFiles|StartUnit|StopUnit)'");
        std::vector<std::string> names;
        // The iterator keeps pointers into calls and method, so both must be named locals that
        // outlive the loop.
        for (std::sregex_iterator it(calls.begin(), calls.end(), method), end; it != end; ++it) {
            names.push_back((*it)[1]);
        }
        return names;
    }

    std::size_t authorizationRequests() const {
        const std::string calls = polkit.mock("GetMethodCalls", {"'CheckAuthorization'"});
        std::size_t count = 0;
        // Each search starts one character past the last match. The count equals the number of
        // requests as long as a recorded call names the action once.
        for (std::size_t at = calls.find("manage-unit-files"); at != std::string::npos;
             at = calls.find("manage-unit-files", at + 1)) {
            ++count;
        }
        return count;
    }

    // The order of these members matters: the mocks and the service need the bus, and the
    // service's settings need bundle and units, so those are declared first.
    testing::PrivateMessageBus bus;
    testing::DBusMockService systemd{bus, testing::DBusMockService::systemd};
    testing::DBusMockService polkit{bus, testing::DBusMockService::polkitd};
    testing::TemporaryDirectory folder{"zolvat-systemd"};
    const fs::path bundle = folder / "My Apps/Zolvat.app";
    const fs::path units = folder / "units";
    SystemdServiceManager service{connect(bus),
                                  {bundle, "Contents/Library/LaunchDaemons", {helperList, guardianList}, units,
                                   "/run/zolvat", 1000}};
};

TEST_F(SystemdServiceManagerTest, RegistrationWritesEnablesAndStartsTheUnitAndRemovalUndoesIt) {
    allow(true);
    EXPECT_EQ(service.daemonStatus(guardianList), 0);
    service.registerDaemon(guardianList);
    service.registerDaemon(helperList);

    const std::string program = (bundle / "Contents/Resources/ZolvatHardwareHelper").string();
    EXPECT_EQ(testing::readTextFile(units / helperUnit),
              "[Unit]\nDescription=Zolvat privileged service com.mervadon.zolvat.hardware-helper\n\n"
              "[Service]\nType=simple\nExecStart=\"" + program +
                  "\" --socket-folder \"/run/zolvat\" --application-user 1000\nRestart=always\n\n"
                  "[Install]\nWantedBy=multi-user.target\n");
    // The newlines on both sides of each text make the search match a whole line, not part of a
    // longer one.
    const std::string guardian = testing::readTextFile(units / guardianUnit);
    EXPECT_NE(guardian.find("\nAfter=" + std::string(helperUnit) + "\n"), std::string::npos) << guardian;
    EXPECT_NE(guardian.find("\nRestart=on-failure\n"), std::string::npos) << guardian;
    EXPECT_EQ(fs::status(units / helperUnit).permissions(), fs::perms(0644));
    EXPECT_EQ(service.daemonStatus(helperList), 1);
    EXPECT_EQ(service.daemonStatus(guardianList), 1);
    // Three status queries have run by now as well, so a count of two shows that only the
    // registrations ask.
    EXPECT_EQ(authorizationRequests(), 2u);
    // Reload leads each group because systemd must read the new unit file before it can enable and
    // start it.
    EXPECT_EQ(systemdCalls(), (std::vector<std::string>{"Reload", "EnableUnitFiles", "StartUnit", "Reload",
                                                        "EnableUnitFiles", "StartUnit"}));

    service.unregisterDaemon(helperList);
    EXPECT_FALSE(fs::exists(units / helperUnit));
    EXPECT_EQ(service.daemonStatus(helperList), 0);
    EXPECT_EQ(service.daemonStatus(guardianList), 1);
    const auto calls = systemdCalls();
    // The first six calls belong to the two registrations, three each, so what is left is the
    // removal's. The unit is stopped and disabled before the reload.
    EXPECT_EQ(std::vector<std::string>(calls.begin() + 6, calls.end()),
              (std::vector<std::string>{"StopUnit", "DisableUnitFiles", "Reload"}));
}

TEST_F(SystemdServiceManagerTest, NothingChangesWithoutTheUsersAuthorisation) {
    allow(false);
    try {
        service.registerDaemon(helperList);
        FAIL() << "registered without authorisation";
    } catch (const std::system_error& error) {
        // std::errc is a portable condition, so the comparison holds for an equivalent code of
        // another category too.
        EXPECT_EQ(error.code(), std::errc::permission_denied);
    }
    EXPECT_FALSE(fs::exists(units / helperUnit));
    // With no file and no recorded call, the refusal must have come before the first change.
    EXPECT_TRUE(systemdCalls().empty());
    // A name outside the list given to the service has a status of its own, distinct from the 0 of
    // a listed daemon that is not registered.
    EXPECT_EQ(service.daemonStatus("com.mervadon.zolvat.unknown.plist"), 3);
}

}  // namespace
}  // namespace zolvat::platform
