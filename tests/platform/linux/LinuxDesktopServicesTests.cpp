// The desktop services with real child processes: scripts in place of the freedesktop tools write
// down the arguments they were started with, and the installed tools in a session whose one
// handler is a stand-in tell by their exit status whether it did what was asked.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "base/MainLoop.hpp"
#include "platform/linux/LinuxDesktopServices.hpp"
#include "tests/support/FreedesktopSession.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/WaitUntil.hpp"

namespace zolvat {
namespace {

namespace fs = std::filesystem;
using Arguments = std::vector<std::string>;
using testing::readTextFile;
using testing::writeTextFile;

class LinuxDesktopServicesTests : public ::testing::Test {
protected:
    // A tool that writes its arguments, one a line, to "<name>.log" beside it.
    fs::path recorder(const std::string& name) {
        fs::path tool = folder / name;
        fs::path log = folder / (name + ".log");
        writeTextFile(tool, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + log.string() + ".partial' && mv '" + log.string() +
                                ".partial' '" + log.string() + "'\n");
        fs::permissions(tool, fs::perms::owner_all);
        return tool;
    }

    // What the tool was started with, once it has written it (ten seconds at most); the log is
    // then removed for the next start.
    Arguments recorded(const std::string& name) {
        fs::path log = folder / (name + ".log");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!fs::exists(log) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        Arguments lines;
        std::string text = readTextFile(log);
        for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            lines.push_back(text.substr(start, end - start));
        }
        fs::remove(log);
        return lines;
    }

    // Whether the request was done, once the services have said so.
    std::optional<bool> outcome(const std::function<void(platform::DesktopServices::Completion)>& request) {
        std::optional<bool> succeeded;
        request([&](bool done) { succeeded = done; });
        testing::waitUntil([&] {
            loop.runUntilIdle();
            return succeeded.has_value();
        });
        return succeeded;
    }

    testing::TemporaryDirectory folder{"zolvat-desktop"};
    MainLoop loop;
};

TEST_F(LinuxDesktopServicesTests, MailRecipientsAreEncodedSoNoneAddsAField) {
    auto desktop = platform::makeLinuxDesktopServices(loop, {recorder("open"), recorder("mail")});
    ASSERT_TRUE(desktop->canComposeMail());
    const fs::path package = folder / "Zolvat Support.zip";
    EXPECT_EQ(outcome([&](auto done) {
                  desktop->composeMail({"help@zolvat.example", "ops@corp.example?cc=all@corp.example&body=x", "-o 50%@x#y"},
                                       "Zolvat Support", {package}, done);
              }),
              true);
    EXPECT_EQ(recorded("mail"), (Arguments{"--subject", "Zolvat Support", "--attach", package.string(),
                                           "mailto:help@zolvat.example",
                                           "mailto:ops@corp.example%3Fcc=all@corp.example&body=x",
                                           "mailto:-o%2050%25@x%23y"}));
}

TEST_F(LinuxDesktopServicesTests, URLsAndFoldersGoToTheOpenTool) {
    auto desktop = platform::makeLinuxDesktopServices(loop, {recorder("open"), recorder("mail")});
    EXPECT_EQ(outcome([&](auto done) { desktop->openURL("mailto:help@zolvat.example?subject=Zolvat%20Support", done); }),
              true);
    EXPECT_EQ(recorded("open"), (Arguments{"mailto:help@zolvat.example?subject=Zolvat%20Support"}));
    EXPECT_EQ(outcome([&](auto done) { desktop->revealFiles({folder / "Exports" / "report.pdf", folder / "other.pdf"}, done); }),
              true);
    EXPECT_EQ(recorded("open"), (Arguments{(folder / "Exports").string()}));
}

TEST_F(LinuxDesktopServicesTests, MissingToolsAreReported) {
    writeTextFile(folder / "mail", "not a program");
    auto desktop = platform::makeLinuxDesktopServices(loop, {folder / "open", folder / "mail"});
    EXPECT_EQ(outcome([&](auto done) { desktop->openURL("https://zolvat.example", done); }), false);
    EXPECT_EQ(outcome([&](auto done) { desktop->revealFiles({folder / "report.pdf"}, done); }), false);
    EXPECT_FALSE(desktop->canComposeMail());
}

// Done only when the tool says so: xdg-open and xdg-email as installed exit with a failure where
// the session's handler fails or where it has none, though each of them started.
TEST_F(LinuxDesktopServicesTests, ARequestIsDoneOnlyWhenTheToolExitsWithSuccess) {
    if (!testing::FreedesktopSession::hasTools()) GTEST_SKIP() << "the freedesktop tools (xdg-utils) are not installed";
    const struct {
        const char* handler;  // the stand-in's script; none: no handler at all
        bool done;
    } cases[] = {{"exit 0", true}, {"exit 1", false}, {nullptr, false}};
    const fs::path package = folder / "Zolvat Support Package.json";
    writeTextFile(package, "{}");
    for (const auto& each : cases) {
        SCOPED_TRACE(each.handler ? each.handler : "no handler");
        std::optional<fs::path> handler;
        if (each.handler) {
            handler = folder / "handler";
            writeTextFile(*handler, std::string("#!/bin/sh\n") + each.handler + "\n");
            fs::permissions(*handler, fs::perms::owner_all);
        }
        testing::FreedesktopSession session(folder / "session", handler);
        auto desktop = platform::makeLinuxDesktopServices(loop);
        ASSERT_TRUE(desktop->canComposeMail());
        EXPECT_EQ(outcome([&](auto done) { desktop->revealFiles({package}, done); }), each.done);
        EXPECT_EQ(outcome([&](auto done) { desktop->openURL("mailto:help@zolvat.example?subject=Zolvat%20Support", done); }),
                  each.done);
        EXPECT_EQ(outcome([&](auto done) { desktop->composeMail({"help@zolvat.example"}, "Zolvat Support", {package}, done); }),
                  each.done);
        fs::remove_all(folder / "session");
    }
}

}  // namespace
}  // namespace zolvat
