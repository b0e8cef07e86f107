// The real application quitting, headless on the real platform over buses of the test's own, while
// agents have real zolvat-mcp sessions open with it and a mission holds logind's lock.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>

#include "app/support/SupportLogRecorder.hpp"
#include "core/mcp/ZolvatMCPUnixSocketLocation.hpp"
#include "tests/integration/IntegrationFixtures.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/PrivateMessageBus.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/WaitUntil.hpp"

namespace zolvat {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using testing::MCPAgentLines;
using testing::waitUntil;

// Runs the bundled application headless once for each row, opens one or sixteen tool sessions with
// it, signals it and checks what it leaves behind. The buses and the mocked services last through
// all rows, while the data folder is emptied before each. A row goes on to its sessions only once
// the bus name is owned, the socket exists, a mission has started and its locks are listed, so a
// lock missing after the signal was really given back. The members' order matters: data is built
// from home, and each mock from its bus.
class ApplicationQuitTests : public ::testing::Test {
protected:
    // The property is in place before a test's body starts the application.
    ApplicationQuitTests() { logind.mock("AddProperty", {"org.freedesktop.login1.Manager", "LidClosed", "<false>"}); }

    // The application, the intent tool and the agents' tools all start with these variables, so
    // they share one data folder and the same two buses.
    std::map<std::string, std::string> environment() const {
        return testing::realPlatformEnvironment(home.path(), data, systemBus.address(), sessionBus.address());
    }
    // Asks the mock afresh on each call. One lock whose second field is Zolvat is enough, so false
    // means that none is left.
    bool holdsZolvatLocks() const {
        const auto locks = testing::listedInhibitors(logind);
        return std::any_of(locks.begin(), locks.end(), [](const testing::Inhibitor& lock) { return lock[1] == "Zolvat"; });
    }

    testing::TemporaryDirectory home{"zolvat-quit-home"};
    const fs::path data = home / "data";
    testing::PrivateMessageBus systemBus;
    testing::PrivateMessageBus sessionBus;
    testing::DBusMockService logind{systemBus, testing::DBusMockService::logind};
    testing::DBusMockService notifications{sessionBus, testing::DBusMockService::notificationDaemon};
};

// Each shape of agents' sessions, open as the application is asked to quit: it ends at once, gives
// back logind's locks and writes its termination records, and each agent's tool then finds it gone.
TEST_F(ApplicationQuitTests, QuittingWithAgentSessionsOpenEndsAtOnceAndReleasesTheLocks) {
    enum class Shape { initializedAndIdle, midCall, sixteenIdleSessions };
    struct Row {
        const char* name;
        Shape shape;
        int signal;
    };
    const std::vector<Row> rows = {
        {"one session, initialized and idle", Shape::initializedAndIdle, SIGTERM},
        {"one session in the middle of its calls", Shape::midCall, SIGTERM},
        {"sixteen idle sessions", Shape::sixteenIdleSessions, SIGTERM},
        {"one idle session, interrupted from a terminal", Shape::initializedAndIdle, SIGINT},
    };
    ASSERT_TRUE(testing::waitUntilTheBundleHasSettled());
    const fs::path socket = ZolvatMCPUnixSocketLocation::socketURL(data);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Events left by the row before would otherwise end in its appStopped, which could satisfy
        // the check of this row's log.
        fs::remove_all(data);
        testing::ChildProcess application(testing::bundledApplication(), {"--headless"}, environment());
        ASSERT_TRUE(sessionBus.waitForOwner("com.mervadon.zolvat")) << application.finish().error;
        ASSERT_TRUE(waitUntil([&] { return fs::is_socket(socket); }));
        const auto started = testing::ChildProcess(testing::bundledIntentTool(),
                                                   {"run", "Start Zolvat Mission", "durationMinutes=30"}, environment())
                                 .finish();
        ASSERT_EQ(started.exitStatus, 0) << started.error;
        ASSERT_TRUE(waitUntil([&] { return holdsZolvatLocks(); }));

        const std::size_t sessions = row.shape == Shape::sixteenIdleSessions ? 16 : 1;
        std::vector<std::unique_ptr<testing::ChildProcess>> tools;
        for (std::size_t i = 0; i < sessions; ++i) {
            tools.push_back(std::make_unique<testing::ChildProcess>(testing::bundledMCPTool(), std::vector<std::string>{},
                                                                    environment()));
            // The calls are numbered from 2. An idle session makes one call, number 2; a busy one
            // makes 200, numbers 2 to 201.
            tools.back()->writeInput(MCPAgentLines::initialize + MCPAgentLines::initialized +
                                     MCPAgentLines::statusCalls(2, row.shape == Shape::midCall ? 200 : 1));
        }
        // Two lines are the reply to initialize and the first status reply. A busy session may
        // still have up to 199 calls to be answered when the signal comes.
        for (auto& tool : tools) ASSERT_TRUE(tool->waitForOutputLines(2));
        // An idle tool keeps its next call's connection open with the application.
        if (row.shape != Shape::midCall) ASSERT_TRUE(waitUntil([&] { return testing::socketEndsListed(socket) >= 1 + sessions; }));

        const auto asked = steady_clock::now();
        ASSERT_EQ(::kill(application.pid(), row.signal), 0);
        // The wait is longer than the five seconds allowed below, so a slow quit is reported with
        // its measured time.
        const auto ended = application.finish(seconds(30));
        const auto quitting = steady_clock::now() - asked;
        EXPECT_EQ(ended.exitStatus, 0) << ended.error;
        EXPECT_LT(quitting, seconds(5)) << duration_cast<milliseconds>(quitting).count() << " ms";
        EXPECT_FALSE(holdsZolvatLocks());
        EXPECT_FALSE(fs::exists(socket));
        SupportLogRecorder log(data / "Zolvat" / "support-events.json");
        // This has to stop the test when the log is empty, because back() on an empty list is
        // undefined.
        ASSERT_FALSE(log.log.value().events.empty());
        EXPECT_EQ(log.log.value().events.back().code, SupportEventCode::appStopped);

        // The agent's next call finds no application: the tool says so, returning nothing.
        const int next = row.shape == Shape::midCall ? 202 : 3;
        for (auto& tool : tools) tool->writeInput(MCPAgentLines::callTool(next, "zolvat_status"));
        for (auto& tool : tools) {
            const auto result = tool->finish(seconds(30));
            EXPECT_EQ(result.exitStatus, 0);
            const auto replies = MCPAgentLines::split(result.output);
            // Each request has one reply line, even a call caught by the quit: 1 + 200 + 1 = 202
            // for a busy session, 1 + 1 + 1 = 3 for an idle one. The number of the last call is
            // therefore also the count of lines.
            ASSERT_EQ(replies.size(), static_cast<std::size_t>(next)) << result.output;
            EXPECT_EQ(replies.back(), MCPAgentLines::toolReply(next, MCPAgentLines::notRunningText, true));
        }
    }
}

}  // namespace
}  // namespace zolvat
