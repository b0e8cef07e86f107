// Agents meeting the real application, headless on the simulated Mac on a session bus of the
// test's own, each through a real zolvat-mcp of the build: many starting at once, some flooding it
// with session after session, and an application that has stopped.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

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
// application answers, in each shape a flood takes: an agent calling steadily beside them, from a
// tool started in the middle of the flood, has every call answered, whether it keeps one session
// open or starts one for each call. (Where the application answers fast enough, outside a
// sanitizer build, the flood fills its memory of requests, and the flooders are told that they
// hold more than their share; which agent is charged is the bridge server's test.)
class FloodingAgentTests : public AgentBurstTests {
protected:
    static constexpr int sessionsAtOnce = 8;
    int floodsStarted = 0;

    enum class Shape { oneParent, ownShell, ownTimeout, ownPipeline, ownShellWithAJob, setsidFork, doubleFork, xargs };
    enum class Steady { longSession, sessionPerCall };
    // When a flooder starts its first sessions: at once, when it looks like a wrapper of the test
    // program that also starts the steady agent's sessions, or after a pause, when it does not.
    enum class FirstSessions { atOnce, afterAPause };

    // How a flooder's batch starts its sessions, each "$0" < "$1" > "$2.$session" (its replies). A
    // session left to the reaper marks its end in "$2.$session.done", which the batch waits for.
    static std::string batchStart(Shape shape) {
        const std::string session = R"("$0" < "$1" > "$2.$session" 2>&1)";
        const std::string marked = R"(sh -c '"$0" < "$1" > "$2" 2>&1; touch "$2.done"' "$0" "$1" "$2.$session")";
        auto each = [](const std::string& start) {
            return "for session in $(seq 0 $(($3 - 1))); do\n" + start + "\ndone";
        };
        switch (shape) {
            case Shape::oneParent: return each(session + " &");
            case Shape::ownShell: return each(R"(sh -c '"$0" < "$1" > "$2" 2>&1; :' "$0" "$1" "$2.$session" &)");
            case Shape::ownTimeout: return each("timeout 120 " + session + " &");
            case Shape::ownPipeline: return each(R"(sh -c '"$0" < "$1" 2>&1 | cat > "$2"' "$0" "$1" "$2.$session" &)");
            case Shape::ownShellWithAJob:
                return each(R"(sh -c 'sleep 5 > /dev/null 2>&1 & "$0" < "$1" > "$2" 2>&1; :' "$0" "$1" "$2.$session" &)");
            case Shape::setsidFork: return each("setsid -f " + marked);
            case Shape::doubleFork: return each("( " + marked + " & )");
            case Shape::xargs:
                return R"(seq 0 $(($3 - 1)) | xargs -P 8 -I{} sh -c '"$0" < "$1" > "$2.{}" 2>&1' "$0" "$1" "$2")";
        }
        return {};
    }
    static bool leftToTheReaper(Shape shape) { return shape == Shape::setsidFork || shape == Shape::doubleFork; }

    // The steady agent's replies to its calls numbered from 2, each on the line of its number - 1;
    // for one long session, how long each call waited for its reply too.
    std::vector<std::string> steadyReplies(Steady steady, int calls,
                                           std::vector<std::chrono::milliseconds>* waits = nullptr) const {
        std::vector<std::string> replies(1);
        if (steady == Steady::longSession) {
            auto tool = startTool();
            tool->writeInput(MCPAgentLines::initialize + MCPAgentLines::initialized);
            if (!tool->waitForOutputLines(1)) return {};
            for (int id = 2; id < 2 + calls; ++id) {
                const auto sent = std::chrono::steady_clock::now();
                tool->writeInput(MCPAgentLines::callTool(id, "zolvat_status"));
                if (!tool->waitForOutputLines(static_cast<std::size_t>(id))) break;
                if (waits) {
                    waits->push_back(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - sent));
                }
            }
            auto result = tool->finish();
            EXPECT_EQ(result.error, "");
            return MCPAgentLines::split(result.output);
        }
        // Each session starts a tool and proves the application anew: fewer calls than the long
        // session's.
        for (int id = 2; id < 2 + calls / 2; ++id) {
            auto tool = startTool();
            tool->writeInput(MCPAgentLines::initialize + MCPAgentLines::initialized +
                             MCPAgentLines::callTool(id, "zolvat_status"));
            auto result = tool->finish();
            EXPECT_EQ(result.error, "");
            auto lines = MCPAgentLines::split(result.output);
            replies.push_back(lines.size() == 2 ? lines[1] : result.output);
        }
        return replies;
    }

    // The application's threads now; none once it has ended.
    std::size_t applicationThreads() const {
        std::ifstream status("/proc/" + std::to_string(application->pid()) + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("Threads:", 0) == 0) return std::stoul(line.substr(8));
        }
        return 0;
    }

    // What the steady agent met beside a flood.
    struct SteadyAgentOutcome {
        std::vector<std::chrono::milliseconds> waits;  // one long session's, call by call
        std::size_t mostApplicationThreads = 0;
    };

    SteadyAgentOutcome expectSteadyAgentAnsweredBeside(std::size_t floodingAgents, int callsPerSession,
                                                       Shape shape = Shape::oneParent,
                                                       Steady steady = Steady::longSession,
                                                       FirstSessions first = FirstSessions::atOnce) {
        SteadyAgentOutcome outcome;
        const fs::path session = home / "session.jsonl";
        std::ofstream(session) << MCPAgentLines::initialize + MCPAgentLines::initialized +
                                      MCPAgentLines::statusCalls(2, callsPerSession);
        // Each flooder is an agent of its own: a shell starting sessions several at a time, one batch
        // after another, keeping the replies of its latest sessions, and ending them with itself.
        std::vector<std::unique_ptr<testing::ChildProcess>> flooders;
        std::vector<fs::path> latestReplies;
        const std::string waitForTheBatch =
            leftToTheReaper(shape)
                ? R"(for session in $(seq 0 $(($3 - 1))); do
                       while [ ! -e "$2.$session.done" ]; do sleep 0.05; done; rm "$2.$session.done"
                     done)"
                : "wait";
        for (std::size_t i = 0; i < floodingAgents; ++i) {
            // Named for this flood: sessions a flooder left to the reaper may outlive it for a while.
            const fs::path replies = home / ("flood-" + std::to_string(floodsStarted) + "-flooder-" + std::to_string(i));
            for (int session = 0; session < sessionsAtOnce; ++session) {
                latestReplies.push_back(replies.string() + "." + std::to_string(session));
            }
            flooders.push_back(std::make_unique<testing::ChildProcess>(
                "/bin/sh",
                std::vector<std::string>{"-c",
                                         "trap 'pkill -P $$; exit 0' TERM\n" +
                                             std::string(first == FirstSessions::afterAPause ? "sleep 1.5\n" : "") +
                                             "while :; do\n" + batchStart(shape) + "\n" + waitForTheBatch + "\ndone",
                                         testing::bundledMCPTool().string(), session.string(), replies.string(),
                                         std::to_string(sessionsAtOnce)},
                environment));
        }
        ++floodsStarted;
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
            // The application's threads, looked at while the steady agent calls beside the flood.
            std::atomic<bool> calling{true};
            std::thread counting([&] {
                while (calling) {
                    outcome.mostApplicationThreads = std::max(outcome.mostApplicationThreads, applicationThreads());
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
            });
            replies = steadyReplies(steady, steadyCalls, &outcome.waits);
            calling = false;
            counting.join();
        }
        for (auto& flooder : flooders) {
            ::kill(flooder->pid(), SIGTERM);
            flooder->finish();
        }
        EXPECT_TRUE(flooded);
        if (!flooded) return outcome;

        const int calls = steady == Steady::longSession ? steadyCalls : steadyCalls / 2;
        EXPECT_EQ(replies.size(), static_cast<std::size_t>(1 + calls));
        for (int id = 2; id < 2 + calls && static_cast<std::size_t>(id - 1) < replies.size(); ++id) {
            EXPECT_EQ(replies[static_cast<std::size_t>(id - 1)], answeredRead(id));
        }
        return outcome;
    }
};

TEST_F(FloodingAgentTests, ASteadyAgentBesideTwoAgentsFloodingWithSessionsOf200CallsHasEveryCallAnswered) {
    expectSteadyAgentAnsweredBeside(2, 200);
}

// 1,024 requests: the session's initialize and its calls, as many as one session takes.
TEST_F(FloodingAgentTests, ASteadyAgentBesideFourAgentsFloodingWithSessionsOf1024RequestsHasEveryCallAnswered) {
    expectSteadyAgentAnsweredBeside(4, 1023);
}

// Each session of a flood started through a wrapper of its own, or left to the reaper: the agent
// is still the program behind them. (The release figures, with 1, 2 and 4 flooders, are
// scripts/flood-mcp.py's; here, two.)
TEST_F(FloodingAgentTests, ASteadyAgentOfEitherKindIsAnsweredWhateverShapeTheFloodTakes) {
    struct Row {
        const char* name;
        Shape shape;
    };
    const std::vector<Row> rows = {{"sessions through their own sh -c", Shape::ownShell},
                                   {"sessions through their own timeout", Shape::ownTimeout},
                                   {"sessions through a pipeline of their own", Shape::ownPipeline},
                                   {"sessions through their own sh -c that starts a job beside", Shape::ownShellWithAJob},
                                   {"sessions through setsid -f", Shape::setsidFork},
                                   {"sessions through a double fork", Shape::doubleFork},
                                   {"sessions by xargs -P 8", Shape::xargs}};
    for (const Row& row : rows) {
        for (Steady steady : {Steady::longSession, Steady::sessionPerCall}) {
            SCOPED_TRACE(std::string(row.name) + (steady == Steady::longSession ? ", one long session" : ", a session a call"));
            expectSteadyAgentAnsweredBeside(2, 200, row.shape, steady);
        }
    }
}

// The 95th percentile of `waits`.
std::chrono::milliseconds percentile95(std::vector<std::chrono::milliseconds> waits) {
    if (waits.empty()) return std::chrono::milliseconds::max();
    std::sort(waits.begin(), waits.end());
    return waits[std::min(waits.size() - 1, waits.size() * 95 / 100)];
}

// Four flooders each running eight sessions at once through xargs: the application stays up with its
// threads bounded, and the steady agent waits a small multiple of what it waits alone.
TEST_F(FloodingAgentTests, AWideFloodNeitherPilesUpThreadsNorEndsTheApplication) {
    std::vector<std::chrono::milliseconds> alone;
    const auto replies = steadyReplies(Steady::longSession, 40, &alone);
    ASSERT_EQ(replies.size(), 41u);
    const std::size_t threadsAlone = applicationThreads();

    const SteadyAgentOutcome beside = expectSteadyAgentAnsweredBeside(4, 200, Shape::xargs);
    EXPECT_FALSE(application->hasEnded());
    // The bridge serves at most 16 connections at once and sends the rest of its answers from one
    // thread, however many tools call at once.
    EXPECT_LE(beside.mostApplicationThreads, threadsAlone + 24);
    const auto baseline = percentile95(alone);
    const auto flooded = percentile95(beside.waits);
    std::cout << "steady agent's p95: alone " << baseline.count() << " ms, beside the wide flood " << flooded.count()
              << " ms; the application's threads: alone " << threadsAlone << ", at most "
              << beside.mostApplicationThreads << " beside it\n";
    // Generous, for a sanitizer build on a shared machine: the fault was 20 to 700 times.
    EXPECT_LE(flooded, std::max(baseline * 10, baseline + std::chrono::milliseconds(500)));
}

// Eight flooders through the wrappers that keep a shell of their own beside the session, whose first
// sessions start at once or after a pause, beside a steady agent started by the same program.
TEST_F(FloodingAgentTests, ASteadyAgentIsAnsweredBesideEightFloodersWhenEverTheyStart) {
    struct Row {
        const char* name;
        Shape shape;
        FirstSessions first;
    };
    const std::vector<Row> rows = {{"pipelines, at once", Shape::ownPipeline, FirstSessions::atOnce},
                                   {"sh -c with a job, after a pause", Shape::ownShellWithAJob, FirstSessions::afterAPause}};
    for (const Row& row : rows) {
        for (Steady steady : {Steady::longSession, Steady::sessionPerCall}) {
            SCOPED_TRACE(std::string(row.name) + (steady == Steady::longSession ? ", one long session" : ", a session a call"));
            expectSteadyAgentAnsweredBeside(8, 200, row.shape, steady, row.first);
        }
    }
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
