// The running applications from /proc and the desktop entries, with real child processes, and
// their exit notices through the workspace.

#include "platform/linux/ProcessApplications.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <ctime>

#include "platform/linux/DesktopEntries.hpp"
#include "platform/linux/LogindWorkspace.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/ReceivedValues.hpp"
#include "tests/support/ScopedEnvironment.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/WaitUntil.hpp"

namespace zolvat {
namespace {

using platform::DesktopEntry;
using platform::RunningApplication;

std::filesystem::path copyOfSleep(const std::filesystem::path& to) {
    std::filesystem::create_directories(to.parent_path());
    std::filesystem::copy_file("/bin/sleep", to);
    std::filesystem::permissions(to, std::filesystem::perms(0755));
    return std::filesystem::canonical(to);
}

void writeEntry(const std::filesystem::path& file, const std::string& body) {
    std::filesystem::create_directories(file.parent_path());
    testing::writeTextFile(file, body);
}

TEST(DesktopEntriesTests, MapsTheExecutableEachApplicationEntryNames) {
    testing::TemporaryDirectory folder{"zolvat-entries"};
    const auto sleeper = copyOfSleep(folder / "bin" / "sleeper");
    const auto viewer = copyOfSleep(folder / "bin" / "viewer");
    const auto linked = copyOfSleep(folder / "opt" / "linked");
    std::filesystem::create_symlink(linked, folder / "bin" / "linked-launcher");
    testing::ScopedEnvironment path("PATH", (folder / "bin").c_str());
    const auto user = folder / "user";
    const auto system = folder / "system";

    writeEntry(user / "org.example.Sleeper.desktop",
               "[Desktop Entry]\nType=Application\nName=Sleeper\nExec=" + sleeper.string() + " 30\n"
               "[Desktop Action Other]\nName=Other\nExec=/bin/true\n");
    writeEntry(system / "org.example.Sleeper.desktop",  // hidden by the user's entry of that name
               "[Desktop Entry]\nType=Application\nName=System Sleeper\nExec=" + viewer.string() + "\n");
    writeEntry(system / "viewer.desktop", "[Desktop Entry]\nType=Application\nName = Viewer\nTryExec=viewer\nExec=open-it %f\n");
    writeEntry(system / "linked.desktop", "[Desktop Entry]\nType=Application\nExec=\"" + (folder / "bin" / "linked-launcher").string() + "\"\n");
    writeEntry(system / "gone.desktop", "[Desktop Entry]\nType=Application\nName=Gone\nExec=" + sleeper.string() + "\nHidden=true\n");
    writeEntry(system / "shell.desktop", "[Desktop Entry]\nType=Application\nName=Shell\nExec=sh -c 'sleeper 5'\n");
    writeEntry(system / "env.desktop", "[Desktop Entry]\nType=Application\nName=Env\nExec=env A=1 viewer\n");
    writeEntry(system / "link.desktop", "[Desktop Entry]\nType=Link\nName=Site\nExec=" + viewer.string() + "\n");
    writeEntry(system / "missing.desktop", "[Desktop Entry]\nType=Application\nName=Missing\nExec=no-such-program\n");
    writeEntry(system / "notes.txt", "[Desktop Entry]\nType=Application\nExec=" + viewer.string() + "\n");

    const std::map<std::filesystem::path, DesktopEntry> expected{
        {sleeper, {"org.example.Sleeper", "Sleeper"}}, {viewer, {"viewer", "Viewer"}}, {linked, {"linked", ""}}};
    EXPECT_EQ(platform::desktopEntriesByExecutable({user, system, folder / "none"}), expected);
}

class ProcessApplicationsTests : public ::testing::Test {
protected:
    ProcessApplicationsTests() {
        writeEntry(folder / "applications" / "org.example.Sleeper.desktop",
                   "[Desktop Entry]\nType=Application\nName=Sleeper\nExec=" + sleeper.string() + "\n");
    }
    std::optional<RunningApplication> listed(pid_t pid, std::vector<RunningApplication>* all = nullptr) {
        std::vector<RunningApplication> applications = workspace.runningApplications();
        if (all) *all = applications;
        for (const auto& application : applications) {
            if (application.processIdentifier == pid) return application;
        }
        return std::nullopt;
    }
    static void end(testing::ChildProcess& child) { ::kill(child.pid(), SIGTERM); }

    testing::TemporaryDirectory folder{"zolvat-processes"};
    const std::filesystem::path sleeper = copyOfSleep(folder / "bin" / "sleeper");
    platform::LogindWorkspace workspace{nullptr, std::nullopt, {"/proc", {folder / "applications"}, ::getuid()}};
    testing::ReceivedValues<RunningApplication> terminations;
};

TEST_F(ProcessApplicationsTests, ListsTheUsersProcessesInLaunchOrderWithTheirDesktopEntry) {
    const Date before = Date::fromTimeIntervalSince1970(static_cast<double>(std::time(nullptr)));
    testing::ChildProcess first(sleeper, {"30"});
    testing::ChildProcess second("/bin/sleep", {"30"});
    std::vector<RunningApplication> all;
    auto app = listed(first.pid(), &all);
    ASSERT_TRUE(app);
    EXPECT_EQ(app->bundleIdentifier, "org.example.Sleeper");
    EXPECT_EQ(app->localizedName, "Sleeper");
    EXPECT_EQ(app->executablePath, sleeper.string());
    EXPECT_FALSE(app->isTerminated);
    ASSERT_TRUE(app->launchDate);
    // The boot time is known to the second.
    EXPECT_GE(app->launchDate->timeIntervalSinceReferenceDate, before.timeIntervalSinceReferenceDate - 2);
    EXPECT_LE(app->launchDate->timeIntervalSinceReferenceDate, before.timeIntervalSinceReferenceDate + 60);
    EXPECT_EQ(listed(first.pid())->launchDate, app->launchDate);  // one date for the process's life
    // Who runs it and how, to tell it from other processes of the same name.
    EXPECT_EQ(app->commandLine, sleeper.string() + " 30");
    const passwd* user = ::getpwuid(::getuid());
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(app->ownerName, std::string(user->pw_name));
    EXPECT_TRUE(app->isOwnedByCurrentUser);

    auto plain = listed(second.pid());
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->bundleIdentifier, std::nullopt);
    EXPECT_EQ(plain->localizedName, std::nullopt);
    auto position = [&](pid_t pid) {
        return std::find_if(all.begin(), all.end(), [&](const auto& a) { return a.processIdentifier == pid; }) - all.begin();
    };
    EXPECT_LT(position(first.pid()), position(second.pid()));
    EXPECT_LT(position(::getpid()), position(first.pid()));
    const auto identifiers = workspace.runningApplicationBundleIdentifiers();
    EXPECT_NE(std::find(identifiers.begin(), identifiers.end(), "org.example.Sleeper"), identifiers.end());
    end(first);
    end(second);
}

TEST_F(ProcessApplicationsTests, EachListedProcessThatEndsIsNoticedOnceWhileObserved) {
    testing::ChildProcess early(sleeper, {"30"});
    auto token = workspace.addApplicationTerminationObserver([this](const RunningApplication& app) { terminations.add(app); });
    testing::ChildProcess late(sleeper, {"30"});
    ASSERT_TRUE(listed(late.pid()));  // watched once listed

    // Other processes of this user may end meanwhile; only the children are looked at.
    auto noticesOf = [&](pid_t pid) {
        std::vector<RunningApplication> notices;
        for (const auto& app : terminations.values()) {
            if (app.processIdentifier == pid) notices.push_back(app);
        }
        return notices;
    };
    end(early);
    ASSERT_TRUE(testing::waitUntil([&] { return noticesOf(early.pid()).size() == 1; }));
    EXPECT_TRUE(noticesOf(late.pid()).empty());
    end(late);
    ASSERT_TRUE(testing::waitUntil([&] { return noticesOf(late.pid()).size() == 1; }));
    for (pid_t pid : {early.pid(), late.pid()}) {
        const RunningApplication app = noticesOf(pid).at(0);
        EXPECT_TRUE(app.isTerminated);
        EXPECT_EQ(app.bundleIdentifier, "org.example.Sleeper");
        EXPECT_EQ(app.executablePath, sleeper.string());
    }
    const pid_t earlyPID = early.pid();
    early.finish();
    EXPECT_EQ(noticesOf(earlyPID).size(), 1u);  // reaping is no second end
    workspace.removeObserver(token);
}

TEST(ProcessApplicationsMissingTests, WithoutAProcFolderNothingRuns) {
    testing::TemporaryDirectory folder{"zolvat-processes"};
    platform::LogindWorkspace workspace{nullptr, std::nullopt, {folder / "proc", {}, ::getuid()}};
    EXPECT_TRUE(workspace.runningApplications().empty());
    EXPECT_TRUE(workspace.runningApplicationBundleIdentifiers().empty());
    auto token = workspace.addApplicationTerminationObserver([](const RunningApplication&) {});
    workspace.removeObserver(token);
}

}  // namespace
}  // namespace zolvat
