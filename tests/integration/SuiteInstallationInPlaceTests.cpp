// The suite installed where it lives, by the application's path to it: the systemd service manager
// runs the installer through a stand-in for pkexec, which asks the private bus's polkit, and a
// systemd stand-in starts each unit's ExecStart as a daemon of its own. The installer writes to
// /usr/local, /etc/systemd/system, polkit's actions and the daemons to /run and /var/lib: this test
// program runs itself in a mount namespace where each of those is an overlay or a tmpfs of the
// test's own, so this machine's folders see nothing of it and what is left behind is what the
// overlays hold. The installed application is a copy of this test program, signed as the
// application, which asks the helper for its health and its guardian's as the installing user.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <optional>
#include <regex>

#include "base/Clock.hpp"
#include "base/MainLoop.hpp"
#include "core/helper/PrivilegedExecutableLayout.hpp"
#include "core/helper/PrivilegedServiceIPCIdentity.hpp"
#include "platform/linux/SystemdServiceManager.hpp"
#include "tests/daemons/suite-install/SuiteInstallerFixtures.hpp"
#include "tests/integration/IntegrationFixtures.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/CodeSigningFixtures.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat {
namespace {

namespace fs = std::filesystem;

// Set in the copy of this program that runs inside the namespace: the folder holding the overlays'
// upper folders.
constexpr const char* overlaysVariable = "ZOLVAT_TEST_INSTALLATION_OVERLAYS";
// Set in the installed application's run that asks the helper.
constexpr const char* askHelperVariable = "ZOLVAT_TEST_INSTALLATION_ASK_HELPER";
// The exit status of the namespace's script when a mount was refused.
constexpr int noNamespaceStatus = 97;
constexpr uid_t installingUser = 64111;

// The system's folders the suite writes to, each given an overlay of the test's own, and whether
// the suite leaves nothing in it once removed. The guardian's recovery journal in /var/lib is the
// daemon's own, kept as a daemon's data is kept when it is stopped.
enum class AfterRemoval { empty, daemonsData };
const std::vector<std::pair<std::string, AfterRemoval>> overlaidFolders = {
    {"/usr/local", AfterRemoval::empty},
    {"/etc/systemd/system", AfterRemoval::empty},
    {"/usr/share/polkit-1/actions", AfterRemoval::empty},
    {"/var/lib", AfterRemoval::daemonsData}};
const fs::path installedBundle = "/usr/local/libexec/zolvat/Zolvat.app";
const fs::path socketFolder = "/run/zolvat";

// An overlay's upper folder, named after the folder it covers.
fs::path upperFolder(const fs::path& overlays, const std::string& folder) {
    return overlays / ("upper" + std::regex_replace(folder, std::regex("/"), "-"));
}

// Whether a connection to the socket at `path` is accepted. (The kernel's list of sockets would
// also show other namespaces' daemons at the same path.)
bool someoneListensAt(const fs::path& path) {
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    const bool accepted = ::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(descriptor);
    return accepted;
}

HardwareHelperRequestEnvelope freshHelperRequest(HardwareHelperRequest kind) {
    return {UUID::random(), 9, SystemClock::shared().now(), kind};
}

// Runs only in the installed application started by the test below: prints "healthy" when the
// helper answers and relays a verified guardian, else what it got.
TEST(InstalledApplication, AsksTheHelperForItsHealthAndItsGuardians) {
    if (std::getenv(askHelperVariable) == nullptr) GTEST_SKIP() << "run by SuiteInstallationInPlace only";
    const fs::path socket = socketFolder / PrivilegedServiceIPCIdentity::helperMachService;
    try {
        // The first sessions may meet the helper hashing this fresh copy (see the fixture).
        testing::waitUntilHelperAdmitsThisProgram(socket);
        const auto health = testing::exchangeWithHelper(socket, freshHelperRequest(HardwareHelperRequest::health));
        if (health.response.as<HardwareHelperResponse::Health>() == nullptr) {
            std::cout << "no health" << std::endl;
            return;
        }
        // The guardian's first check of a fresh helper hashes it, which can miss the helper's wait once.
        for (int attempt = 0; attempt < 3; ++attempt) {
            const auto relayed = testing::exchangeWithHelper(socket, freshHelperRequest(HardwareHelperRequest::guardianHealth));
            const auto* guardian = relayed.response.as<HardwareHelperResponse::GuardianHealth>();
            if (guardian != nullptr && guardian->evidence.state == FanGuardianRelayState::verified && guardian->evidence.health) {
                std::cout << "healthy" << std::endl;
                return;
            }
        }
        std::cout << "guardian not verified" << std::endl;
    } catch (const std::exception& error) {
        std::cout << "failed: " << error.what() << std::endl;
    }
}

struct SuiteInstallationInPlace : ::testing::Test {
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a mount namespace and run the daemons";
    }
};

// The daemons run by the systemd stand-in, which starts a unit's ExecStart with no environment, as
// systemd does, and stops it with SIGTERM.
struct DaemonsStartedFromUnits : testing::SuiteSystemServices {
    DaemonsStartedFromUnits() {
        const std::string job =
            "import os, shlex, signal, subprocess\n"
            "self.daemons = getattr(self, 'daemons', {})\n"
            "unit = str(args[0])\n"
            "ret = '/org/freedesktop/systemd1/job/7'\n"
            "running = unit in self.daemons and self.daemons[unit].poll() is None\n";
        const std::string stop =
            "if unit in self.daemons:\n"
            "    daemon = self.daemons.pop(unit)\n"
            "    daemon.send_signal(signal.SIGTERM)\n"
            "    daemon.wait()\n";
        const std::string launch =
            "    line = [l for l in open('/etc/systemd/system/' + unit).read().splitlines() if l.startswith('ExecStart=')][0]\n"
            "    self.daemons[unit] = subprocess.Popen(shlex.split(line[len('ExecStart='):]), env={}, stdin=subprocess.DEVNULL,"
            " stdout=subprocess.DEVNULL, stderr=open('/run/' + unit + '.err', 'a'))\n";
        const std::string start = "if not running:\n" + launch;
        testing::addManagerMethods(systemd, {
            {"StartUnit", "ss", "o", job + start},
            {"StopUnit", "ss", "o", job + stop},
            {"RestartUnit", "ss", "o", job + stop + start},
            {"TryRestartUnit", "ss", "o", job + stop + "if running:\n" + launch},
            {"DaemonsOfUnits", "", "a{su}",
             "ret = {unit: daemon.pid for unit, daemon in getattr(self, 'daemons', {}).items() if daemon.poll() is None}\n"},
        });
    }

    // A table that stopped half-way leaves no daemon running in the namespace.
    ~DaemonsStartedFromUnits() {
        try {
            for (const auto& [unit, pid] : daemons()) ::kill(pid, SIGKILL);
        } catch (const std::exception&) {
            // The mock is gone, and its daemons with the namespace's end.
        }
    }

    // The process of each running unit.
    std::map<std::string, pid_t> daemons() const {
        const std::string reply = systemd.call("org.freedesktop.systemd1.Manager.DaemonsOfUnits");
        static const std::regex entry("'([^']*)': (?:uint32 )?(\\d+)");
        std::map<std::string, pid_t> found;
        for (std::sregex_iterator it(reply.begin(), reply.end(), entry), end; it != end; ++it) {
            found[(*it)[1]] = std::stoi((*it)[2]);
        }
        return found;
    }
};

// Inside the namespace: the bundle the application runs from, the stand-in pkexec and the
// application's service manager.
struct InstallationInNamespace : DaemonsStartedFromUnits {
    InstallationInNamespace() {
        const fs::path built = testing::bundledHardwareHelper().parent_path().parent_path();
        fs::create_directories(bundle / "Contents/Library/LaunchDaemons");
        for (const char* list : {testing::helperList, testing::guardianList}) {
            fs::copy_file(built / "Library/LaunchDaemons" / list, bundle / "Contents/Library/LaunchDaemons" / list);
        }
        testing::copyExecutable(PrivilegedExecutableLayout::currentExecutableURL(), bundle / "Contents/MacOS/Zolvat", true);
        testing::copyExecutable(testing::bundledHardwareHelper(), bundle / "Contents/Resources/ZolvatHardwareHelper", true);
        // Linux has no SMC: the guardian runs over a simulated fan Mac.
        testing::copyExecutable(testing::simulatedFanGuardian(), bundle / "Contents/Resources/ZolvatFanGuardian", true);
        testing::copyExecutable(built / "Resources/zolvat-suite-install", bundle / "Contents/Resources/zolvat-suite-install",
                                true);
        const Bytes der = testing::buildCodeSigningKey().derRepresentation();
        testing::writeTextFile(keyFile, std::string(der.begin(), der.end()));
        testing::writeTextFile(
            pkexec,
            "#!/bin/sh\n" + testing::pkexecAskingPolkit(bus.address()) +
            "case \"$1\" in\n"
            "  " + testing::shellWord((bundle / "Contents/Resources/zolvat-suite-install").string()) + ") source=" +
                testing::shellWord(bundle.string()) + " ;;\n"
            "  " + testing::shellWord((installedBundle / "Contents/Resources/zolvat-suite-install").string()) + ") source=" +
                testing::shellWord(installedBundle.string()) + " ;;\n"
            "  *) exit 127 ;;\n"
            "esac\n"
            "shift\n"
            "PKEXEC_UID=" + std::to_string(installingUser) + " exec " + testing::shellWord(ZOLVAT_SUITE_INSTALLER_UNDER_TEST) +
                " \"$source\" / " + testing::shellWord(keyFile.string()) + " " + testing::shellWord(bus.address()) + " \"$@\"\n");
        fs::permissions(pkexec, fs::perms(0755));
        polkit.mock("SetAllowed", {"['org.freedesktop.policykit.exec']"});
        testing::waitUntilCopiesSettle();
    }

    using Change = void (platform::SystemdServiceManager::*)(const std::string&, platform::ServiceManager::Completion);
    // Makes one action's changes as one group; whether each was made.
    bool act(const std::vector<std::pair<Change, const char*>>& changes) {
        bool made = true;
        manager.beginChanges();
        for (const auto& [method, list] : changes) {
            std::optional<std::exception_ptr> outcome;
            (manager.*method)(list, [&outcome](std::exception_ptr failure) { outcome = failure; });
            EXPECT_TRUE(testing::waitUntil([&] {
                loop.runUntilIdle();
                return outcome.has_value();
            }));
            made = made && outcome && !*outcome;
        }
        manager.endChanges();
        loop.runUntilIdle();
        return made;
    }

    // What the installed application learns from the helper, once both daemons listen (a socket
    // file alone may be the stopped daemon's).
    std::string askHelper() {
        for (const char* service : {PrivilegedServiceIPCIdentity::helperMachService, PrivilegedServiceIPCIdentity::guardianMachService}) {
            if (!testing::waitUntil([&] { return someoneListensAt(socketFolder / service); })) {
                return std::string("nobody listens at ") + service;
            }
        }
        const std::string id = std::to_string(installingUser);
        testing::ChildProcess application(
            "/usr/bin/setpriv",
            {"--reuid=" + id, "--regid=" + id, "--clear-groups", (installedBundle / "Contents/MacOS/Zolvat").string(),
             "--gtest_filter=InstalledApplication.*", "--gtest_brief=1"},
            {{askHelperVariable, "1"}});
        const auto result = application.finish(std::chrono::seconds(60));
        for (const char* verdict : {"healthy\n", "guardian not verified\n", "no health\n"}) {
            if (result.output.find(verdict) != std::string::npos) return std::string(verdict, std::strlen(verdict) - 1);
        }
        return "no answer: " + result.output + result.error;
    }

    // The suite's daemons whose program is no longer the file at its place.
    std::vector<std::string> daemonsRunningDeletedFiles() const {
        std::vector<std::string> deleted;
        for (const auto& [unit, pid] : daemons()) {
            std::error_code error;
            const std::string exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).string();
            if (error || exe.find("(deleted)") != std::string::npos) deleted.push_back(unit + ": " + exe);
        }
        return deleted;
    }

    testing::TemporaryDirectory folder{"zolvat-installation"};
    const fs::path bundle = folder / "My Apps/Zolvat.app";
    const fs::path keyFile = folder / "key.der";
    const fs::path pkexec = folder / "pkexec";
    ManualClock clock{Date(800'000'000)};
    MainLoop loop{clock};
    platform::SystemdServiceManager manager{
        loop, systemBus.get(), testing::suiteManagerSettings(bundle, "/etc/systemd/system", pkexec, installedBundle)};
};

// Install, Restart and Repair leave both daemons running from the files at their places, and the
// application's first health check after each finds the helper and its verified guardian; a
// refused password changes nothing; Remove stops both and leaves nothing of the suite anywhere.
TEST_F(SuiteInstallationInPlace, EachActionLeavesTheSuiteHealthyOrGoneAndARefusalChangesNothing) {
    const char* overlaysText = std::getenv(overlaysVariable);
    if (overlaysText == nullptr) {
        // Outside: make the namespace and run this test again inside it.
        testing::TemporaryDirectory overlays{"zolvat-installation-overlays"};
        std::string script = "set -e\n";
        // /usr/local as the file system hierarchy lays it out, with libexec, whichever of its
        // folders this machine has made.
        const fs::path hierarchy = overlays / "hierarchy-usr-local";
        fs::create_directories(hierarchy / "libexec");
        for (const auto& [system, afterRemoval] : overlaidFolders) {
            const fs::path upper = upperFolder(overlays.path(), system);
            const fs::path work = overlays / ("work" + upper.filename().string().substr(5));
            fs::create_directories(upper);
            fs::create_directories(work);
            // The overlay's root takes the upper folder's owner and mode.
            fs::permissions(upper, fs::perms(0755));
            const std::string lower = system == "/usr/local" ? hierarchy.string() + ":" + system : system;
            script += "mount -t overlay overlay -o lowerdir=" + lower + ",upperdir=" + upper.string() + ",workdir=" +
                      work.string() + " " + system + " || exit " + std::to_string(noNamespaceStatus) + "\n";
        }
        script += "mount -t tmpfs -o mode=0755 tmpfs /run || exit " + std::to_string(noNamespaceStatus) + "\n";
        script += "exec \"$0\" \"$@\"\n";
        const std::string self = PrivilegedExecutableLayout::currentExecutableURL().string();
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        testing::ChildProcess inside(
            "/usr/bin/unshare",
            {"--mount", "--propagation", "private", "/bin/sh", "-c", script, self,
             std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name(), "--gtest_brief=0"},
            {{overlaysVariable, overlays.path().string()}});
        const auto result = inside.finish(std::chrono::seconds(600));
        if (result.exitStatus == noNamespaceStatus || result.error.find("unshare failed") != std::string::npos) {
            GTEST_SKIP() << "this machine cannot make a mount namespace with overlays: " << result.error;
        }
        EXPECT_EQ(result.exitStatus, 0) << result.output << result.error;
        EXPECT_NE(result.output.find("[  PASSED  ] 1 test"), std::string::npos) << result.output << result.error;
        EXPECT_EQ(result.output.find("SKIPPED"), std::string::npos) << result.output;
        // Nothing the suite wrote is left in the system's folders.
        for (const auto& [system, afterRemoval] : overlaidFolders) {
            if (afterRemoval == AfterRemoval::daemonsData) continue;
            const fs::path upper = upperFolder(overlays.path(), system);
            for (const auto& entry : fs::recursive_directory_iterator(upper)) {
                // A folder of the system's that the overlay copied up when its entries changed.
                const fs::path relative = entry.path().lexically_relative(upper);
                if (entry.is_directory() && (fs::is_directory(fs::path(system) / relative) ||
                                             (system == "/usr/local" && fs::is_directory(hierarchy / relative)))) {
                    continue;
                }
                ADD_FAILURE() << "left behind in " << system << ": " << relative;
            }
        }
        return;
    }

    InstallationInNamespace suite;
    using Manager = platform::SystemdServiceManager;
    using Change = InstallationInNamespace::Change;
    const std::vector<std::pair<Change, const char*>> install = {{&Manager::registerDaemon, testing::guardianList},
                                                                 {&Manager::registerDaemon, testing::helperList}};
    const std::vector<std::pair<Change, const char*>> restart = {{&Manager::unregisterDaemon, testing::helperList},
                                                                 {&Manager::unregisterDaemon, testing::guardianList},
                                                                 {&Manager::registerDaemon, testing::guardianList},
                                                                 {&Manager::registerDaemon, testing::helperList}};
    const std::vector<std::pair<Change, const char*>> remove = {{&Manager::unregisterDaemon, testing::helperList},
                                                                {&Manager::unregisterDaemon, testing::guardianList}};
    enum class Outcome { healthy, unchanged, removed };
    struct Row {
        const char* action;
        std::function<void()> arrange;
        std::vector<std::pair<Change, const char*>> changes;
        Outcome outcome;
    };
    const std::vector<Row> rows = {
        {"install", [] {}, install, Outcome::healthy},
        {"restart", [] {}, restart, Outcome::healthy},
        // Repair installs over the running suite.
        {"repair", [] {}, install, Outcome::healthy},
        {"restart with the password refused", [&] { suite.polkit.mock("SetAllowed", {"@as []"}); }, restart,
         Outcome::unchanged},
        {"remove", [&] { suite.polkit.mock("SetAllowed", {"['org.freedesktop.policykit.exec']"}); }, remove,
         Outcome::removed},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.action);
        row.arrange();
        const auto before = suite.daemons();
        EXPECT_EQ(suite.act(row.changes), row.outcome != Outcome::unchanged);
        EXPECT_EQ(suite.daemonsRunningDeletedFiles(), std::vector<std::string>{});
        switch (row.outcome) {
        case Outcome::healthy:
            EXPECT_EQ(suite.daemons().size(), 2u);
            EXPECT_EQ(suite.askHelper(), "healthy") << testing::readTextFile(fs::path("/run") / (std::string(testing::helperUnit) + ".err"));
            break;
        case Outcome::unchanged:
            EXPECT_EQ(suite.daemons(), before);
            EXPECT_EQ(suite.askHelper(), "healthy");
            break;
        case Outcome::removed:
            EXPECT_TRUE(suite.daemons().empty());
            // Root's copy goes once the installer's run has ended.
            EXPECT_TRUE(testing::waitUntil([] { return !fs::exists(installedBundle.parent_path()); }));
            break;
        }
    }
}

}  // namespace
}  // namespace zolvat
