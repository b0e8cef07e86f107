// The application's way to the installer: the systemd service manager runs it through a stand-in
// for pkexec, which asks the private bus's polkit as pkexec asks the system's, records each run and
// the commands sent to it, and runs the installer under test below the test's own root.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <optional>
#include <sstream>
#include <system_error>

#include "base/Clock.hpp"
#include "base/MainLoop.hpp"
#include "platform/linux/SystemdServiceManager.hpp"
#include "tests/daemons/suite-install/SuiteInstallerFixtures.hpp"
#include "tests/support/WaitUntil.hpp"

namespace zolvat {
namespace {

namespace fs = std::filesystem;
using testing::guardianList;
using testing::helperList;
using testing::shellWord;

struct SuiteInstallationThroughPkexecTest : ::testing::Test, testing::SuiteInstallerFixture {
    void SetUp() override {
        const fs::path keyFile = folder / "key.der";
        const Bytes der = key.publicKey().derRepresentation();
        testing::writeTextFile(keyFile, std::string(der.begin(), der.end()));
        testing::writeTextFile(
            pkexec,
            "#!/bin/sh\n"
            "printf '%s\\n' \"$*\" >> " + shellWord(record.string()) + "\n" +
            testing::pkexecAskingPolkit(bus.address()) +
            "case \"$1\" in\n"
            "  " + shellWord(bundleInstaller.string()) + ") source=" + shellWord(bundle.string()) + " ;;\n"
            "  " + shellWord(installedInstaller.string()) + ") source=" + shellWord(installedBundle.string()) + " ;;\n"
            "  *) exit 127 ;;\n"
            "esac\n"
            "shift\n"
            "tee -a " + shellWord(commandRecord.string()) + " | PKEXEC_UID=$(id -u) " +
                shellWord(ZOLVAT_SUITE_INSTALLER_UNDER_TEST) + " \"$source\" " +
                shellWord(root.string()) + " " + shellWord(keyFile.string()) + " " + shellWord(bus.address()) +
                " \"$@\"\n");
        fs::permissions(pkexec, fs::perms(0755));
        polkit.mock("SetAllowed", {"['org.freedesktop.policykit.exec']"});
    }

    using Change = void (platform::SystemdServiceManager::*)(const std::string&, platform::ServiceManager::Completion);
    // The change's outcome once it has reached the loop: null when it was made.
    std::exception_ptr change(Change method, const char* propertyList) {
        std::optional<std::exception_ptr> outcome;
        (manager.*method)(propertyList, [&outcome](std::exception_ptr failure) { outcome = failure; });
        EXPECT_TRUE(testing::waitUntil([&] {
            loop.runUntilIdle();
            return outcome.has_value();
        }));
        return outcome.value_or(std::make_exception_ptr(std::runtime_error("no outcome")));
    }

    // The lines of a record, which is then emptied.
    static std::vector<std::string> takeLines(const fs::path& file) {
        std::vector<std::string> lines;
        std::error_code error;
        if (!fs::exists(file, error)) return lines;
        std::istringstream text(testing::readTextFile(file));
        for (std::string line; std::getline(text, line);) lines.push_back(line);
        fs::remove(file);
        return lines;
    }

    const fs::path installedBundle = root / "usr/local/libexec/zolvat/Zolvat.app";
    const fs::path bundleInstaller = bundle / "Contents/Resources/zolvat-suite-install";
    const fs::path installedInstaller = installedBundle / "Contents/Resources/zolvat-suite-install";
    const fs::path pkexec = folder / "pkexec";
    // A line for each run of pkexec, with its arguments.
    const fs::path record = folder / "pkexec-runs";
    // A line for each change sent to the installers run.
    const fs::path commandRecord = folder / "installer-commands";
    ManualClock clock{Date(800'000'000)};
    MainLoop loop{clock};
    platform::SystemdServiceManager manager{
        loop, systemBus.get(), testing::suiteManagerSettings(bundle, root / "etc/systemd/system", pkexec, installedBundle)};
};

// One action, one run of the installer through pkexec and so one prompt, however many daemons it
// changes; a change outside an action is a run of its own. Once this build's suite is installed,
// root's copy of the installer runs, which polkit knows as the suite's own action; an application
// updated since runs its bundle's installer, which installs the new build.
TEST_F(SuiteInstallationThroughPkexecTest, EachActionsChangesGoToOneRunOfTheInstallerThroughPkexec) {
    using Manager = platform::SystemdServiceManager;
    struct Row {
        const char* action;
        std::function<void()> arrange;
        std::vector<std::pair<Change, const char*>> changes;
        fs::path installer;
        long long statusAfter;
    };
    const std::vector<std::pair<Change, const char*>> install = {{&Manager::registerDaemon, guardianList},
                                                                 {&Manager::registerDaemon, helperList}};
    const std::vector<std::pair<Change, const char*>> restart = {{&Manager::unregisterDaemon, helperList},
                                                                 {&Manager::unregisterDaemon, guardianList},
                                                                 {&Manager::registerDaemon, guardianList},
                                                                 {&Manager::registerDaemon, helperList}};
    const std::vector<std::pair<Change, const char*>> remove = {{&Manager::unregisterDaemon, helperList},
                                                                {&Manager::unregisterDaemon, guardianList}};
    const std::string updated = "the updated application";
    const std::vector<Row> rows = {
        {"install", [] {}, install, bundleInstaller, 1},
        {"restart", [] {}, restart, installedInstaller, 1},
        {"restart after an update",
         [&] { writeSignedProgram("Contents/MacOS/Zolvat", "com.mervadon.zolvat", updated, key); }, restart,
         bundleInstaller, 1},
        {"remove", [] {}, remove, installedInstaller, 0},
    };
    EXPECT_EQ(manager.daemonStatus(guardianList), 0);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.action);
        row.arrange();
        std::vector<std::string> commands;
        manager.beginChanges();
        for (const auto& [method, list] : row.changes) {
            EXPECT_FALSE(change(method, list));
            commands.push_back(std::string(method == &Manager::registerDaemon ? "install " : "remove ") + list);
        }
        manager.endChanges();
        EXPECT_EQ(takeLines(record), std::vector<std::string>{row.installer.string()});
        EXPECT_EQ(takeLines(commandRecord), commands);
        EXPECT_EQ(manager.daemonStatus(helperList), row.statusAfter);
        EXPECT_EQ(manager.daemonStatus(guardianList), row.statusAfter);
        // Root's copy goes with the last unit once the run has ended.
        EXPECT_TRUE(testing::waitUntil([&] { return fs::exists(root / testing::installedHelper) == (row.statusAfter == 1); }));
        if (row.statusAfter == 1) {
            EXPECT_EQ(testing::readTextFile(installedBundle / "Contents/MacOS/Zolvat"),
                      testing::readTextFile(bundle / "Contents/MacOS/Zolvat"));
            // The helper restarts in place: its unit stays as it was.
            EXPECT_FALSE(change(&Manager::restartDaemon, helperList));
            EXPECT_EQ(systemdCalls().back(), "RestartUnit");
            EXPECT_EQ(manager.daemonStatus(helperList), 1);
            EXPECT_EQ(takeLines(record), std::vector<std::string>{installedInstaller.string()});
            EXPECT_EQ(takeLines(commandRecord), std::vector<std::string>{std::string("restart ") + helperList});
        }
    }
}

TEST_F(SuiteInstallationThroughPkexecTest, ADeniedPromptOrATamperedDaemonCopyInstallsNothing) {
    // The installer's refusal is the installer's failure; the administrator's is no failure of
    // systemd or the installer, and says that the change was not authorised.
    struct Row {
        const char* name;
        std::function<void()> arrange;
        std::optional<std::errc> installerFailure;
    };
    const std::vector<Row> rows = {
        {"the helper was changed after signing",
         [this] { testing::writeTextFile(bundle / "Contents/Resources/ZolvatHardwareHelper", "another helper"); },
         std::errc::io_error},
        {"the administrator says no", [this] { polkit.mock("SetAllowed", {"@as []"}); }, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        row.arrange();
        const auto failure = change(&platform::SystemdServiceManager::registerDaemon, helperList);
        try {
            if (failure) std::rethrow_exception(failure);
            ADD_FAILURE() << "registered";
        } catch (const platform::ServiceAuthorizationUnavailable& refused) {
            EXPECT_FALSE(row.installerFailure) << refused.what();
            EXPECT_NE(std::string(refused.what()).find("polkit prompt was dismissed"), std::string::npos) << refused.what();
        } catch (const std::system_error& error) {
            ASSERT_TRUE(row.installerFailure) << error.what();
            EXPECT_EQ(error.code(), *row.installerFailure) << error.what();
        }
        EXPECT_EQ(manager.daemonStatus(helperList), 0);
        EXPECT_FALSE(fs::exists(root / testing::installedHelper));
        EXPECT_TRUE(systemdCalls().empty());
    }
}

// Without pkexec, without an agent to show its prompt, or without polkit to ask (pkexec then ends
// with 127 both times), the change says why in words the suite's status line can show.
TEST_F(SuiteInstallationThroughPkexecTest, AMissingPkexecOrPolkitAgentNamesTheCause) {
    const fs::path agentless = folder / "agentless-pkexec";
    testing::writeTextFile(agentless, "#!/bin/sh\necho 'Error executing command as another user: No authentication agent found.' >&2\nexit 127\n");
    fs::permissions(agentless, fs::perms(0755));
    // A system bus where no polkit runs.
    testing::PrivateMessageBus withoutPolkit;
    std::string failure;
    auto polkitlessBus = platform::MessageBus::connect(platform::MessageBus::Kind::system, withoutPolkit.address(), failure);
    ASSERT_TRUE(polkitlessBus) << failure;
    const struct {
        fs::path program;
        platform::MessageBus* bus;
        std::string cause;
    } rows[] = {
        {folder / "no-such-pkexec", systemBus.get(), "pkexec is not installed"},
        {agentless, systemBus.get(), "No polkit authentication agent answered"},
        {agentless, polkitlessBus.get(), "pkexec could not reach polkit"},
    };
    for (const auto& [program, bus, cause] : rows) {
        SCOPED_TRACE(cause);
        platform::SystemdServiceManager without{
            loop, bus,
            {bundle, "Contents/Library/LaunchDaemons", "Contents/Resources/zolvat-suite-install", root / "etc/systemd/system",
             program, {}, {}}};
        std::optional<std::exception_ptr> outcome;
        without.registerDaemon(helperList, [&outcome](std::exception_ptr failure) { outcome = failure; });
        ASSERT_TRUE(testing::waitUntil([&] {
            loop.runUntilIdle();
            return outcome.has_value();
        }));
        try {
            if (*outcome) std::rethrow_exception(*outcome);
            ADD_FAILURE() << "registered";
        } catch (const platform::ServiceAuthorizationUnavailable& unavailable) {
            EXPECT_NE(std::string(unavailable.what()).find(cause), std::string::npos) << unavailable.what();
        }
        EXPECT_FALSE(fs::exists(root / testing::installedHelper));
    }
}

TEST_F(SuiteInstallationThroughPkexecTest, TheLoopKeepsTurningWhileTheAuthorisationPromptIsOpen) {
    polkit.mock("SimulateHang", {"true"});
    std::optional<std::exception_ptr> outcome;
    manager.registerDaemon(helperList, [&outcome](std::exception_ptr failure) { outcome = failure; });
    ASSERT_TRUE(testing::waitUntil([this] { return polkit.mock("HaveHangingCalls").find("true") != std::string::npos; }));

    bool posted = false;
    bool fired = false;
    loop.post([&posted] { posted = true; });
    Timer timer = loop.scheduleTimer(Seconds(1), TimerRepeat::once, [&fired] { fired = true; });
    loop.runUntilIdle();
    loop.advance(1);
    EXPECT_TRUE(posted);
    EXPECT_TRUE(fired);
    EXPECT_FALSE(outcome) << "finished while the prompt was open";

    polkit.mock("ReleaseHangingCalls");
    ASSERT_TRUE(testing::waitUntil([&] {
        loop.runUntilIdle();
        return outcome.has_value();
    }));
    EXPECT_FALSE(*outcome);
    EXPECT_EQ(manager.daemonStatus(helperList), 1);
}

}  // namespace
}  // namespace zolvat
