#include "platform/ProcessStatus.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "tests/support/ChildProcess.hpp"
#include "tests/support/WaitUntil.hpp"

namespace zolvat::platform {
namespace {

// A session as a flooding agent starts it: a process that prints its number, and then stands for
// the tool.
constexpr const char* kSession = "sh -c 'echo $$; exec sleep 60'";

// The program that starts session after session is charged for all of them, whatever wrapper each
// session is started through (a pipeline's shell and one starting a job of its own beside the
// session included); a session left to the reaper is charged to it with every other one.
TEST(ProcessStatusTests, TheLaunchingAncestorIsTheProgramBehindTheSessionsPastTheirWrappers) {
    enum class Agent { theFlooder, itsOnlyOtherProcess, theReaper };
    struct Row {
        const char* name;
        std::string startsASession;
        Agent expected;
    };
    const std::string session = kSession;
    const std::vector<Row> rows = {
        {"started directly", session + " &", Agent::theFlooder},
        {"through its own sh -c", "sh -c \"" + std::string("sh -c 'echo \\$\\$; exec sleep 60'") + "; :\" &",
         Agent::theFlooder},
        {"through its own timeout", "timeout 60 " + session + " &", Agent::theFlooder},
        {"through a pipeline of its own", "sh -c \"" + std::string("sh -c 'echo \\$\\$; exec sleep 60' | cat") + "\" &",
         Agent::theFlooder},
        {"through its own sh -c that starts a job beside it",
         "sh -c \"" + std::string("timeout 60 tail -f /dev/null >/dev/null 2>&1 & sh -c 'echo \\$\\$; exec sleep 60'; :") + "\" &",
         Agent::theFlooder},
        {"through setsid -f", "setsid -f " + session, Agent::theReaper},
        {"through a double fork", "( " + session + " & )", Agent::theReaper},
        {"through xargs -P 8", "", Agent::itsOnlyOtherProcess},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Two sessions, side by side.
        const std::string script = row.startsASession.empty()
                                       ? "seq 2 | xargs -P 8 -I{} " + session + " & wait"
                                       : row.startsASession + "\n" + row.startsASession + "\nwait";
        testing::ChildProcess flooder("/bin/sh", {"-c", script}, {});
        ASSERT_TRUE(flooder.waitForOutputLines(2));
        std::istringstream printed(flooder.outputSoFar());
        pid_t first = 0, second = 0;
        printed >> first >> second;
        // Each has become the program that stands for the tool.
        auto runsSleep = [](pid_t session) {
            std::error_code error;
            return std::filesystem::read_symlink("/proc/" + std::to_string(session) + "/exe", error).filename() ==
                   "sleep";
        };
        ASSERT_TRUE(testing::waitUntil([&] {
            auto a = processStatus(first), b = processStatus(second);
            return a && b && a->state != 'Z' && b->state != 'Z' && runsSleep(first) && runsSleep(second);
        }));

        const auto firstAgent = launchingAncestor(first), secondAgent = launchingAncestor(second);
        ASSERT_TRUE(firstAgent && secondAgent);
        EXPECT_EQ(*firstAgent, *secondAgent);
        switch (row.expected) {
            case Agent::theFlooder: EXPECT_EQ(firstAgent->pid, flooder.pid()); break;
            case Agent::itsOnlyOtherProcess:
                // xargs, which the flooder started beside nothing else.
                EXPECT_NE(firstAgent->pid, flooder.pid());
                EXPECT_EQ(processStatus(firstAgent->pid)->parent, flooder.pid());
                break;
            case Agent::theReaper: EXPECT_EQ(firstAgent->pid, processStatus(first)->parent); break;
        }
        // Another agent's tool, started by this test, is not charged with the flood.
        testing::ChildProcess steady("/bin/sleep", {"60"}, {});
        const auto steadyAgent = launchingAncestor(steady.pid());
        ASSERT_TRUE(steadyAgent);
        EXPECT_NE(*steadyAgent, *firstAgent);
        for (pid_t tool : {first, second}) ::kill(tool, SIGKILL);
        ::kill(steady.pid(), SIGKILL);
    }
}

}  // namespace
}  // namespace zolvat::platform
