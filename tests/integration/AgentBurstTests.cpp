// Many agents starting at once against the real application, headless on the simulated Mac on a
// session bus of the test's own, each through a real zolvat-mcp of the build.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/Clock.hpp"
#include "core/mcp/ZolvatMCPUnixSocketLocation.hpp"
#include "platform/CodeSignatureVerdictCache.hpp"
#include "tests/integration/IntegrationFixtures.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/PrivateMessageBus.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/WaitUntil.hpp"

namespace zolvat {
namespace {

namespace fs = std::filesystem;
using testing::MCPAgentLines;

// Whether the file was last changed at least the settling time ago: only then does a tool prove
// the application from the digest it took while starting, and the application keep its verdict on
// the tool.
bool hasSettled(const fs::path& file) {
    struct stat status {};
    return ::stat(file.c_str(), &status) == 0 &&
           platform::CodeSignatureVerdictCache::hasSettled(platform::ExecutableFileVersion::of(status),
                                                           SystemClock::shared().now());
}

TEST(AgentBurstTests, AHundredAgentsStartingAtOnceAreAllAnswered) {
    testing::TemporaryDirectory home{"zolvat-burst-home"};
    testing::PrivateMessageBus bus;
    const std::map<std::string, std::string> environment{{"HOME", home.path().string()},
                                                         {"XDG_DATA_HOME", (home / "data").string()},
                                                         {"XDG_CONFIG_HOME", (home / "config").string()},
                                                         {"DBUS_SESSION_BUS_ADDRESS", bus.address()}};
    // Agents meet an application installed before they start (a build just made has not settled).
    ASSERT_TRUE(testing::waitUntil([] {
        return hasSettled(testing::bundledApplication()) && hasSettled(testing::bundledMCPTool());
    }));
    testing::ChildProcess application(testing::bundledApplication(), {"--simulated-mac", "--headless"}, environment);
    const fs::path socket = ZolvatMCPUnixSocketLocation::socketURL(home / "data");
    ASSERT_TRUE(testing::waitUntil([&] { return fs::is_socket(socket) || application.hasEnded(); }));
    ASSERT_TRUE(fs::is_socket(socket)) << application.finish().error;

    // Each tool opens its next call's connection as soon as it has answered and keeps it, unused,
    // while its agent thinks: those connections must not hold up the rest of the burst until the
    // application gives up waiting for their requests.
    constexpr std::size_t agents = 100;
    std::vector<std::unique_ptr<testing::ChildProcess>> tools;
    for (std::size_t i = 0; i < agents; ++i) {
        tools.push_back(std::make_unique<testing::ChildProcess>(testing::bundledMCPTool(), std::vector<std::string>{},
                                                                environment));
        tools.back()->writeInput(MCPAgentLines::initialize + MCPAgentLines::initialized +
                                 MCPAgentLines::callTool(2, "zolvat_status"));
    }
    for (auto& tool : tools) EXPECT_TRUE(tool->waitForOutputLines(2));
    for (auto& tool : tools) tool->closeInput();

    // The user has not allowed reads: an answered call is the application's refusal of the read,
    // which took the whole road (both peer checks, the admission, the controller on its main thread).
    const std::string refused = MCPAgentLines::toolReply(2, MCPAgentLines::readRefusedText, true);
    std::size_t answered = 0;
    for (auto& tool : tools) {
        auto result = tool->finish();
        // Not one start-up check gave up on the application ("app bridge unavailable").
        EXPECT_EQ(result.error, "");
        auto replies = MCPAgentLines::split(result.output);
        answered += replies.size() == 2 && replies[1] == refused;
    }
    EXPECT_EQ(answered, agents);

    ASSERT_EQ(::kill(application.pid(), SIGTERM), 0);
    EXPECT_EQ(application.finish().exitStatus, 0);
}

}  // namespace
}  // namespace zolvat
