/*
 * Starts small system programs such as /bin/echo and /bin/sleep, then checks how their output is
 * read and their end is reported. Both isRunning and waitUntilExit can collect an ended child, and
 * the termination stays readable afterwards. Standard output can be read only if a pipe was asked
 * for at launch.
 */
#include "base/ProcessLauncher.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <system_error>

namespace zolvat {
namespace {

using Reason = ProcessTermination::Reason;

TEST(ProcessLauncherTest, ReportsExitStatusAndReapsOnceEnded) {
    ProcessLauncher success = ProcessLauncher::launch("/bin/true", {});
    EXPECT_EQ(success.waitUntilExit(), (ProcessTermination{Reason::exit, 0}));
    EXPECT_FALSE(success.isRunning());

    ProcessLauncher failure = ProcessLauncher::launch("/bin/false", {});
    // Polls without waiting, so that isRunning itself is what notices the end and reaps the child.
    while (failure.isRunning()) {
    }
    // isRunning reaped it: the status is kept, not waited for again.
    EXPECT_EQ(failure.termination(), (ProcessTermination{Reason::exit, 1}));
    EXPECT_EQ(failure.waitUntilExit(), (ProcessTermination{Reason::exit, 1}));
}

TEST(ProcessLauncherTest, PassesArgumentsVerbatimAndPipesOrDiscardsOutput) {
    // No shell: metacharacters arrive as plain text.
    ProcessLauncher echo =
        ProcessLauncher::launch("/bin/echo", {"hello world", "$HOME;", "`id`"}, ProcessLauncher::StandardOutput::pipe);
    EXPECT_GE(echo.standardOutputDescriptor(), 0);
    // Reads to the end before waiting. With the order reversed, a child that writes more than the
    // pipe holds would block and never exit.
    EXPECT_EQ(echo.readAllStandardOutput(), "hello world $HOME; `id`\n");
    EXPECT_EQ(echo.waitUntilExit().status, 0);
    EXPECT_EQ(echo.standardOutputDescriptor(), -1);

    ProcessLauncher quiet = ProcessLauncher::launch("/bin/echo", {"unseen"});
    // Without a pipe there is no descriptor, shown as -1, and reading gives an empty text.
    EXPECT_EQ(quiet.standardOutputDescriptor(), -1);
    EXPECT_EQ(quiet.readAllStandardOutput(), "");
    EXPECT_EQ(quiet.waitUntilExit().status, 0);
}

TEST(ProcessLauncherTest, DiscardsStandardErrorAndReadsABoundedOutputWithoutWaiting) {
    // The error text would otherwise land in the pipe through the shell's 2>&1 below.
    ProcessLauncher noisy = ProcessLauncher::launch("/bin/sh", {"-c", "echo out; echo err >&2"},
                                                    ProcessLauncher::StandardOutput::pipe,
                                                    ProcessLauncher::StandardError::discard);
    // Waiting first works here because a few bytes fit in the pipe. It also makes sure the text
    // has arrived before the read, which does not wait for it.
    EXPECT_EQ(noisy.waitUntilExit().status, 0);
    EXPECT_EQ(noisy.readAvailableStandardOutput(1024), "out\n");

    // A grandchild keeps the pipe open long after the child ended: the read takes what is there,
    // up to the limit, and returns at once.
    ProcessLauncher parent = ProcessLauncher::launch("/bin/sh", {"-c", "printf 0123456789; sleep 5 & exit 0"},
                                                     ProcessLauncher::StandardOutput::pipe);
    EXPECT_EQ(parent.waitUntilExit().status, 0);
    // Takes 4 of the 10 bytes. The descriptor is closed afterwards, so the other 6 can no longer
    // be read.
    EXPECT_EQ(parent.readAvailableStandardOutput(4), "0123");
    EXPECT_EQ(parent.standardOutputDescriptor(), -1);
}

TEST(ProcessLauncherTest, TerminateEndsARunningChildEvenWhenTheParentIgnoresSIGTERM) {
    struct sigaction ignore {}, saved{};
    // An ignored signal stays ignored across exec. Unless launch resets it, sleep would inherit
    // this and outlive terminate for its full 30 seconds.
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGTERM, &ignore, &saved);
    ProcessLauncher sleeper = ProcessLauncher::launch("/bin/sleep", {"30"});
    // Restored right after the launch, so that the test process ignores SIGTERM no longer than
    // needed.
    sigaction(SIGTERM, &saved, nullptr);

    EXPECT_TRUE(sleeper.isRunning());
    sleeper.terminate();
    // For a child ended by a signal, the status holds the signal number and not an exit code.
    EXPECT_EQ(sleeper.waitUntilExit(), (ProcessTermination{Reason::uncaughtSignal, SIGTERM}));
    EXPECT_FALSE(sleeper.isRunning());
    sleeper.terminate();  // reaped: nothing is signalled
}

TEST(ProcessLauncherTest, RefusesRelativePathsAndReportsMissingPrograms) {
    // A bare name such as "true" is not looked up in PATH, and an empty path counts as relative.
    for (const char* path : {"true", "bin/true", "./true", ""}) {
        SCOPED_TRACE(path);
        try {
            ProcessLauncher::launch(path, {});
            ADD_FAILURE() << "launched";
        } catch (const ProcessLauncherError& error) {
            EXPECT_EQ(error.kind(), ProcessLauncherError::Case::relativePath);
        }
    }
    try {
        ProcessLauncher::launch("/nonexistent/zolvat-program", {}, ProcessLauncher::StandardOutput::pipe);
        ADD_FAILURE() << "launched";
    } catch (const std::system_error& error) {
        // The failed start surfaces from launch itself with the system's error code, not as the
        // exit status of a child.
        EXPECT_EQ(error.code().value(), ENOENT);
    }
}

}  // namespace
}  // namespace zolvat
