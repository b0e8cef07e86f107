// The main road of an agent: the real zolvat-mcp against the controller and its bridge server,
// hosted in this process on the simulated Mac and driven on the real main loop.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>

#include "app/ZolvatApplicationServices.hpp"
#include "app/ZolvatController.hpp"
#include "base/ASCII.hpp"
#include "core/mcp/ZolvatMCPUnixSocketLocation.hpp"
#include "core/missions/MissionArchiveStore.hpp"
#include "platform/linux/LinuxCodeIdentityService.hpp"
#include "platform/sim/SimulatedAudioHardware.hpp"
#include "platform/sim/SimulatedDDCCIBus.hpp"
#include "platform/sim/SimulatedDisplayParameters.hpp"
#include "platform/sim/SimulatedMac.hpp"
#include "platform/sim/SimulatedPeripherals.hpp"
#include "tests/integration/IntegrationFixtures.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat {
namespace {

namespace fs = std::filesystem;
using testing::MCPAgentLines;

// Connections the bridge server has accepted and not yet closed: its own ends carry the socket's path.
std::size_t acceptedConnections(const fs::path& socket) {
    std::ifstream table("/proc/net/unix");
    std::size_t count = 0;
    for (std::string line; std::getline(table, line);) {
        // "Num RefCount Protocol Flags Type St Inode Path"; St 03 is connected.
        if (line.ends_with(" " + socket.string()) && line.find(" 03 ") != std::string::npos) ++count;
    }
    return count;
}

class ApplicationBridgeTests : public ::testing::Test {
protected:
    void SetUp() override {
        controller = std::make_unique<ZolvatController>(ZolvatControllerEnvironment{
            loop, defaults, mac.powerAssertionService(), mac.registryService(), services, home.path()});
        controller->start();
    }
    void TearDown() override {
        if (controller) controller->applicationTerminated();
    }

    // Serves the bridge on this thread until the tool has written `count` lines.
    bool serveUntilOutputLines(testing::ChildProcess& tool, std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        bool written = false;
        Timer poll = loop.scheduleTimer(Seconds(0.01), TimerRepeat::repeating, [&] {
            written = tool.waitForOutputLines(count, std::chrono::milliseconds(0));
            if (written || std::chrono::steady_clock::now() > deadline) loop.stop();
        });
        loop.run();
        return written;
    }

    std::map<std::string, std::string> environment() const { return {{"XDG_DATA_HOME", home.path().string()}}; }

    testing::TemporaryDirectory folder{"zolvat-app-bridge"};
    testing::TemporaryDirectory home{"zolvat-app-home"};
    // This test program plays the application: the build signed it as one.
    testing::TestBundle bundle = testing::makeTestBundle(folder / "Zolvat.app", fs::read_symlink("/proc/self/exe"));
    platform::LinuxCodeIdentityService codeIdentity{testing::buildCodeSigningKey()};
    MainLoop loop;
    platform::SimulatedMac mac;
    platform::SimulatedDisplayParameters displayParameters{mac};
    platform::SimulatedDDCCIBus ddcBus{mac};
    platform::SimulatedAudioHardware audio{mac};
    platform::SimulatedPeripherals peripherals{[] { return std::vector<platform::OnlineDisplay>{}; }};
    UserDefaults defaults{folder / "defaults.json"};
    ZolvatApplicationServices services{loop,
                                       SystemClock::shared(),
                                       codeIdentity,
                                       {mac.powerSourceService(), mac.processInfoService(), mac.workspace(),
                                        mac.screenService(), mac.inputEventSource(), mac.userNotificationCenter(),
                                        mac.registryService(), displayParameters, ddcBus, audio, peripherals, peripherals,
                                        mac.systemPowerControl(), nullptr, nullptr, nullptr, nullptr, {}, {},
                                        &platform::SimulatedMac::systemString},
                                       folder / "Zolvat.app",
                                       home.path()};
    std::unique_ptr<ZolvatController> controller;
};

// The application on the simulated Mac, as `--simulated-mac` makes it, is that Mac whatever the
// host: its hardware helper names the simulated model (a host without DMI names none, a laptop its
// own) and qualifies for it.
TEST_F(ApplicationBridgeTests, TheSimulatedMacIsItsOwnModel) {
    EXPECT_EQ(controller->hardwareHelper().machineModelIdentifier(),
              std::optional<std::string>(platform::SimulatedMac::kModelIdentifier));
    EXPECT_EQ(controller->hardwareHelper().machineModelName(), std::nullopt) << "the host's firmware name came through";
}

TEST_F(ApplicationBridgeTests, AnAgentReadsWhenAllowedAndMutatesOnlyAfterTheUsersApproval) {
    ASSERT_TRUE(controller->mcpBridgeAvailable());
    const std::string start = R"({"name":"Nightly backup","durationMinutes":90})";
    testing::ChildProcess tool(bundle.tool, {}, environment());

    // Read access is off: the bridge is healthy (all eight tools), but every read is refused.
    tool.writeInput(MCPAgentLines::initialize + MCPAgentLines::initialized + MCPAgentLines::listTools(2));
    int id = 3;
    for (const char* read : {"zolvat_status", "zolvat_capabilities", "zolvat_telemetry_summary", "zolvat_latest_receipt"}) {
        tool.writeInput(MCPAgentLines::callTool(id++, read));
    }
    ASSERT_TRUE(serveUntilOutputLines(tool, 6));

    controller->appState().mcpReadAccessEnabled = true;
    tool.writeInput(MCPAgentLines::callTool(7, "zolvat_status"));
    ASSERT_TRUE(serveUntilOutputLines(tool, 7));

    // The first start is a challenge, and a repeat before the user approves is refused.
    controller->setMCPMutationRequestsEnabled(true);
    tool.writeInput(MCPAgentLines::callTool(8, "zolvat_start_mission", start));
    ASSERT_TRUE(serveUntilOutputLines(tool, 8));
    ASSERT_TRUE(controller->pendingMCPMutationChallenge().value());
    const UUID challenge = controller->pendingMCPMutationChallenge().value()->id;
    EXPECT_EQ(controller->pendingMCPMutationChallenge().value()->call.tool, ZolvatMCPTool::startMission);
    // What the user is shown to approve is the digest of the call the agent made, without the
    // keepDisplayAwake it left out.
    EXPECT_EQ(controller->pendingMCPMutationChallenge().value()->call.requestSHA256,
              validateToolCall(ZolvatMCPTool::startMission, {{"name", "Nightly backup"}, {"durationMinutes", 90}})
                  .requestSHA256);
    tool.writeInput(MCPAgentLines::callTool(9, "zolvat_start_mission", start));
    ASSERT_TRUE(serveUntilOutputLines(tool, 9));
    EXPECT_FALSE(controller->activeMission());

    // The user approves; the tool learns the challenge again and its repeat starts the mission.
    controller->approvePendingMCPMutation();
    tool.writeInput(MCPAgentLines::callTool(10, "zolvat_start_mission", start));
    ASSERT_TRUE(serveUntilOutputLines(tool, 10));
    EXPECT_EQ(controller->pendingMCPMutationChallenge().value()->id, challenge);
    tool.writeInput(MCPAgentLines::callTool(11, "zolvat_start_mission", start));
    ASSERT_TRUE(serveUntilOutputLines(tool, 11));
    auto mission = controller->activeMission();
    ASSERT_TRUE(mission);
    EXPECT_EQ(mission->origin, MissionOrigin::mcp);
    EXPECT_EQ(mission->name, "Nightly backup");
    EXPECT_FALSE(controller->pendingMCPMutationChallenge().value());
    // The approval served one call: the same call again is told that a mission runs, and asks the
    // person nothing.
    tool.writeInput(MCPAgentLines::callTool(12, "zolvat_start_mission", start));
    ASSERT_TRUE(serveUntilOutputLines(tool, 12));
    EXPECT_FALSE(controller->pendingMCPMutationChallenge().value());

    // An approved stop ends the mission, and its receipt is in the archive.
    const std::string stop = R"({"missionID":")" + asciiLowercased(mission->id.uuidString()) + R"("})";
    tool.writeInput(MCPAgentLines::callTool(13, "zolvat_stop_mission", stop));
    ASSERT_TRUE(serveUntilOutputLines(tool, 13));
    controller->approvePendingMCPMutation();
    tool.writeInput(MCPAgentLines::callTool(14, "zolvat_stop_mission", stop));
    ASSERT_TRUE(serveUntilOutputLines(tool, 14));
    EXPECT_FALSE(controller->activeMission());

    auto result = tool.finish();
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.error, "");
    auto replies = MCPAgentLines::split(result.output);
    ASSERT_EQ(replies.size(), 14u) << result.output;
    EXPECT_EQ(MCPAgentLines::toolNames(replies[1]).size(), 8u);
    for (int i = 2; i < 6; ++i) EXPECT_EQ(replies[i], MCPAgentLines::toolReply(i + 1, MCPAgentLines::readRefusedText, true));
    EXPECT_EQ(replies[6],
              MCPAgentLines::toolReply(
                  7, R"({\"activeMission\":null,\"pendingSystemAction\":false,\"persistenceHealthy\":true})", false));
    for (int i : {7, 8, 9, 12}) EXPECT_EQ(replies[i], MCPAgentLines::toolReply(i + 1, MCPAgentLines::approvalText, true)) << i;
    EXPECT_EQ(replies[11], MCPAgentLines::toolReply(12, MCPAgentLines::alreadyRunningText, true));
    EXPECT_EQ(replies[10], MCPAgentLines::toolReply(11, R"({\"started\":true})", false));
    EXPECT_EQ(replies[13], MCPAgentLines::toolReply(14, R"({\"stopped\":true})", false));

    MissionRuntime archived = MissionArchiveStore(home / "Zolvat" / "mission-runtime.json").load();
    ASSERT_EQ(archived.receipts().size(), 1u);
    EXPECT_EQ(archived.receipts()[0].missionID, mission->id);
    EXPECT_EQ(archived.receipts()[0].reason, std::optional<std::string>("mcpRequestedStop"));
}

// A start while the user's own mission runs is refused at once, saying why: no challenge waits
// for the person, and the running mission goes on unchanged.
TEST_F(ApplicationBridgeTests, AStartWhileAMissionRunsIsToldWhyAndAsksNoApproval) {
    ASSERT_FALSE(controller->startMission(60, MissionOrigin::manual, std::string("Render")));
    const Mission running = *controller->activeMission();
    controller->setMCPMutationRequestsEnabled(true);
    const std::string start = R"({"name":"Nightly backup","durationMinutes":90})";
    testing::ChildProcess tool(bundle.tool, {}, environment());

    tool.writeInput(MCPAgentLines::initialize + MCPAgentLines::initialized +
                    MCPAgentLines::callTool(2, "zolvat_start_mission", start));
    ASSERT_TRUE(serveUntilOutputLines(tool, 2));
    EXPECT_FALSE(controller->pendingMCPMutationChallenge().value());

    const auto mission = controller->activeMission();
    ASSERT_TRUE(mission);
    EXPECT_EQ(mission->id, running.id);
    EXPECT_EQ(mission->name, "Render");
    EXPECT_EQ(mission->origin, MissionOrigin::manual);
    EXPECT_EQ(mission->lease, running.lease);

    auto result = tool.finish();
    EXPECT_EQ(result.error, "");
    auto replies = MCPAgentLines::split(result.output);
    ASSERT_EQ(replies.size(), 2u) << result.output;
    EXPECT_EQ(replies[1], MCPAgentLines::toolReply(2, MCPAgentLines::alreadyRunningText, true));
}

TEST_F(ApplicationBridgeTests, ToolsStalledOnTheirConnectionHoldUpNoOtherAgent) {
    using namespace std::chrono;
    controller->appState().mcpReadAccessEnabled = true;
    const fs::path socket = ZolvatMCPUnixSocketLocation::socketURL(home.path());

    // Five real tools starting at once, frozen while each holds an accepted connection (they are
    // still proving the application at the other end, which takes them a while).
    std::vector<std::unique_ptr<testing::ChildProcess>> frozen;
    for (int i = 0; i < 5; ++i) frozen.push_back(std::make_unique<testing::ChildProcess>(bundle.tool, std::vector<std::string>{}, environment()));
    const auto connectDeadline = steady_clock::now() + seconds(20);
    while (acceptedConnections(socket) < frozen.size() && steady_clock::now() < connectDeadline) {
        std::this_thread::sleep_for(milliseconds(2));
    }
    for (auto& tool : frozen) ::kill(tool->pid(), SIGSTOP);
    EXPECT_GE(acceptedConnections(socket), frozen.size());

    // An agent's tool starting now reaches the application and has its call answered (served one
    // after another, its start-up check would wait out every frozen connection and give up).
    testing::ChildProcess agent(bundle.tool, {}, environment());
    agent.writeInput(MCPAgentLines::initialize + MCPAgentLines::initialized + MCPAgentLines::callTool(2, "zolvat_status"));
    const bool answered = serveUntilOutputLines(agent, 2);
    for (auto& tool : frozen) ::kill(tool->pid(), SIGCONT);
    ASSERT_TRUE(answered);

    auto result = agent.finish();
    EXPECT_EQ(result.error, "");
    auto replies = MCPAgentLines::split(result.output);
    ASSERT_EQ(replies.size(), 2u) << result.output;
    EXPECT_EQ(replies[1],
              MCPAgentLines::toolReply(
                  2, R"({\"activeMission\":null,\"pendingSystemAction\":false,\"persistenceHealthy\":true})", false));
}

}  // namespace
}  // namespace zolvat
