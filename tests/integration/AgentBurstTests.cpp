// Agents meeting the real application, headless on the simulated Mac on a session bus of the
// test's own, each through a real zolvat-mcp of the build: many starting at once, some flooding it
// with session after session, and an application that has stopped.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>

#include "core/mcp/ZolvatMCPDevelopmentServerEngine.hpp"
#include "core/mcp/ZolvatMCPUnixSocketLocation.hpp"
#include "tests/integration/IntegrationFixtures.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/PrivateMessageBus.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/WaitUntil.hpp"

namespace zolvat {
namespace {

namespace fs = std::filesystem;
using testing::MCPAgentLines;
using Engine = ZolvatMCPDevelopmentServerEngine;

// The user has not allowed reads: an answered read is the application's refusal of it, which took
// the whole road (both peer checks, the admission, the controller on its main thread).
std::string answeredRead(int id) { return MCPAgentLines::toolReply(id, MCPAgentLines::readRefusedText, true); }

class AgentBurstTests : public ::testing::Test {
protected:
    void SetUp() override {
        // Agents meet an application installed before they start (a build just made has not settled).
        ASSERT_TRUE(testing::waitUntilTheBundleHasSettled());
        application.emplace(testing::bundledApplication(), std::vector<std::string>{"--simulated-mac", "--headless"},
                            environment);
        const fs::path socket = ZolvatMCPUnixSocketLocation::socketURL(home / "data");
        ASSERT_TRUE(testing::waitUntil([&] { return fs::is_socket(socket) || application->hasEnded(); }));
        ASSERT_TRUE(fs::is_socket(socket)) << application->finish().error;
    }
    void TearDown() override {
        if (!application || application->hasEnded()) return;
        ASSERT_EQ(::kill(application->pid(), SIGTERM), 0);
        EXPECT_EQ(application->finish().exitStatus, 0);
    }

    std::unique_ptr<testing::ChildProcess> startTool(const std::vector<std::string>& arguments = {}) const {
        return std::make_unique<testing::ChildProcess>(testing::bundledMCPTool(), arguments, environment);
    }

    testing::TemporaryDirectory home{"zolvat-burst-home"};
    testing::PrivateMessageBus bus;
    const std::map<std::string, std::string> environment{{"HOME", home.path().string()},
                                                         {"XDG_DATA_HOME", (home / "data").string()},
                                                         {"XDG_CONFIG_HOME", (home / "config").string()},
                                                         {"DBUS_SESSION_BUS_ADDRESS", bus.address()}};
    std::optional<testing::ChildProcess> application;
};

TEST_F(AgentBurstTests, AHundredAgentsStartingAtOnceAreAllAnswered) {
    // Each tool opens its next call's connection as soon as it has answered and keeps it, unused,
    // while its agent thinks: those connections must not hold up the rest of the burst until the
    // application gives up waiting for their requests.
    constexpr std::size_t agents = 100;
    std::vector<std::unique_ptr<testing::ChildProcess>> tools;
    for (std::size_t i = 0; i < agents; ++i) {
        tools.push_back(startTool());
        tools.back()->writeInput(MCPAgentLines::initialize + MCPAgentLines::initialized +
                                 MCPAgentLines::callTool(2, "zolvat_status"));
    }
    for (auto& tool : tools) EXPECT_TRUE(tool->waitForOutputLines(2));
    for (auto& tool : tools) tool->closeInput();

    std::size_t answered = 0;
    for (auto& tool : tools) {
        auto result = tool->finish();
        // Not one start-up check gave up on the application ("app bridge unavailable").
        EXPECT_EQ(result.error, "");
        auto replies = MCPAgentLines::split(result.output);
        answered += replies.size() == 2 && replies[1] == answeredRead(2);
    }
    EXPECT_EQ(answered, agents);
}

// Agents that start one short session after another, several at a time, each as fast as the
// application answers: an agent calling steadily beside them, from a tool started in the middle of
// the flood, has every call answered. (Where the application answers fast enough, outside a
// sanitizer build, the flood fills its memory of requests, and the flooders are told that they
// hold more than their share; which agent is charged is the bridge server's test.)
class FloodingAgentTests : public AgentBurstTests {
protected:
    static constexpr int sessionsAtOnce = 8;

    void expectSteadyAgentAnsweredBeside(std::size_t floodingAgents, int callsPerSession) {
        const fs::path session = home / "session.jsonl";
        std::ofstream(session) << MCPAgentLines::initialize + MCPAgentLines::initialized +
                                      MCPAgentLines::statusCalls(2, callsPerSession);
        // Each flooder is an agent of its own: a shell starting sessions several at a time, one batch
        // after another, keeping the replies of its latest sessions, and ending them with itself.
        std::vector<std::unique_ptr<testing::ChildProcess>> flooders;
        std::vector<fs::path> latestReplies;
        for (std::size_t i = 0; i < floodingAgents; ++i) {
            const fs::path replies = home / ("flooder-" + std::to_string(i));
            for (int session = 0; session < sessionsAtOnce; ++session) {
                latestReplies.push_back(replies.string() + "." + std::to_string(session));
            }
            flooders.push_back(std::make_unique<testing::ChildProcess>(
                "/bin/sh",
                std::vector<std::string>{"-c",
                                         R"(trap 'kill $sessions; exit 0' TERM
                                            while :; do
                                              sessions=""
                                              for session in $(seq 0 $(($3 - 1))); do
                                                "$0" < "$1" > "$2.$session" 2>&1 & sessions="$sessions $!"
                                              done
                                              wait
                                            done)",
                                         testing::bundledMCPTool().string(), session.string(), replies.string(),
                                         std::to_string(sessionsAtOnce)},
                environment));
        }
        auto textOf = [](const fs::path& file) {
            std::ostringstream text;
            text << std::ifstream(file).rdbuf();
            return text.str();
        };
        // The flood is on once every session of every flooder is being answered.
        const bool flooded = testing::waitUntil(
            [&] {
                return std::all_of(latestReplies.begin(), latestReplies.end(), [&](const fs::path& replies) {
                    return textOf(replies).find(MCPAgentLines::readRefusedText) != std::string::npos;
                });
            },
            std::chrono::seconds(90));

        constexpr int steadyCalls = 40;
        std::vector<std::string> replies;
        if (flooded) {
            auto steady = startTool();
            steady->writeInput(MCPAgentLines::initialize + MCPAgentLines::initialized);
            for (int id = 2; id < 2 + steadyCalls; ++id) {
                steady->writeInput(MCPAgentLines::callTool(id, "zolvat_status"));
                if (!steady->waitForOutputLines(static_cast<std::size_t>(id))) break;
            }
            auto result = steady->finish();
            EXPECT_EQ(result.error, "");
            replies = MCPAgentLines::split(result.output);
        }
        for (auto& flooder : flooders) {
            ::kill(flooder->pid(), SIGTERM);
            flooder->finish();
        }
        ASSERT_TRUE(flooded);

        ASSERT_EQ(replies.size(), static_cast<std::size_t>(1 + steadyCalls));
        for (int id = 2; id < 2 + steadyCalls; ++id) {
            EXPECT_EQ(replies[static_cast<std::size_t>(id - 1)], answeredRead(id));
        }
    }
};

TEST_F(FloodingAgentTests, ASteadyAgentBesideTwoAgentsFloodingWithSessionsOf200CallsHasEveryCallAnswered) {
    expectSteadyAgentAnsweredBeside(2, 200);
}

// 1,024 requests: the session's initialize and its calls, as many as one session takes.
TEST_F(FloodingAgentTests, ASteadyAgentBesideFourAgentsFloodingWithSessionsOf1024RequestsHasEveryCallAnswered) {
    expectSteadyAgentAnsweredBeside(4, 1023);
}

// One session calling faster than the application answers one session: its calls beyond that are
// told so, in words of their own, not as a refusal of the read.
TEST_F(AgentBurstTests, ASessionBeyondItsCallLimitIsToldSoAndNotRefused) {
    auto tool = startTool();
    constexpr int calls = 300;
    tool->writeInput(MCPAgentLines::initialize + MCPAgentLines::initialized + MCPAgentLines::statusCalls(2, calls));
    auto result = tool->finish();
    EXPECT_EQ(result.error, "");
    auto replies = MCPAgentLines::split(result.output);
    ASSERT_EQ(replies.size(), static_cast<std::size_t>(1 + calls));
    const std::string limited = Engine::sessionCallLimitText.data();
    std::size_t answered = 0, toldTheLimit = 0;
    for (int id = 2; id < 2 + calls; ++id) {
        const std::string& reply = replies[static_cast<std::size_t>(id - 1)];
        answered += reply == answeredRead(id);
        toldTheLimit += reply == MCPAgentLines::toolReply(id, limited, true);
    }
    // The start-up check took one place of the session's 256; places come back as the window moves.
    EXPECT_GE(answered, 1u);
    EXPECT_GE(toldTheLimit, 1u);
    EXPECT_EQ(answered + toldTheLimit, static_cast<std::size_t>(calls));
}

// A stopped application answers nothing: a tool started then says so on its standard error and
// offers only the four read tools, within five seconds of its start.
TEST_F(AgentBurstTests, AStoppedApplicationIsReportedUnavailableWithinFiveSeconds) {
    ASSERT_EQ(::kill(application->pid(), SIGSTOP), 0);
    const auto started = std::chrono::steady_clock::now();
    auto tool = startTool();
    const bool said = tool->waitForErrorLine(std::chrono::seconds(10));
    const auto waited = std::chrono::steady_clock::now() - started;
    tool->writeInput(MCPAgentLines::initialize + MCPAgentLines::initialized + MCPAgentLines::listTools(2));
    const bool listed = tool->waitForOutputLines(2, std::chrono::seconds(10));
    ::kill(application->pid(), SIGCONT);
    ASSERT_TRUE(said);
    ASSERT_TRUE(listed);
    EXPECT_LT(waited, std::chrono::seconds(5));

    auto result = tool->finish();
    EXPECT_EQ(result.error, "zolvat-mcp: app bridge unavailable (appNotAnswering)\n");
    auto replies = MCPAgentLines::split(result.output);
    ASSERT_EQ(replies.size(), 2u) << result.output;
    EXPECT_EQ(MCPAgentLines::toolNames(replies[1]),
              (std::vector<std::string>{"zolvat_status", "zolvat_capabilities", "zolvat_telemetry_summary",
                                        "zolvat_latest_receipt"}));
}

}  // namespace
}  // namespace zolvat
