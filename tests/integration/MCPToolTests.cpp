// zolvat-mcp as an agent runs it: JSON-RPC lines on its standard input, replies on its standard
// output, and a bridge server of the test in place of the application.

#include <gtest/gtest.h>
#include <unistd.h>

#include <set>

#include "core/mcp/ZolvatMCPUnixSocketLocation.hpp"
#include "platform/linux/LinuxCodeIdentityService.hpp"
#include "tests/integration/IntegrationFixtures.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/bridge/TestBridgeServer.hpp"

namespace zolvat {
namespace {

namespace fs = std::filesystem;
using Result = ZolvatMCPBridgeResult;
using Operation = ZolvatMCPBridgeOperation;
using Reply = testing::TestBridgeServer::Reply;
using testing::MCPAgentLines;

// The order matters: the tests compare this list with the names the tool returns as whole vectors,
// and the first test gives the calls ids 3 to 6 in this order.
const std::vector<std::string> kReadTools = {"zolvat_status", "zolvat_capabilities", "zolvat_telemetry_summary",
                                             "zolvat_latest_receipt"};

// Each test gets a new fixture and so its own empty home. The child process learns of that home
// through XDG_DATA_HOME while the test derives the socket path from the same folder, so both sides
// meet at one socket and nothing outside the test is touched.
class MCPToolTests : public ::testing::Test {
protected:
    std::map<std::string, std::string> environment() const { return {{"XDG_DATA_HOME", home.path().string()}}; }
    // Used where a test puts up a server. The first test calls the static socketURL instead,
    // because it looks at the path without preparing it.
    fs::path socket() const {
        return ZolvatMCPUnixSocketLocation{home.path(), ::geteuid(), ::getegid()}.prepareSocketURL();
    }

    testing::TemporaryDirectory folder{"zolvat-mcp-tool"};
    testing::TemporaryDirectory home{"zolvat-mcp-home"};
    // A fixture member, so it outlives the server that the last test creates in its body and hands
    // this to.
    platform::LinuxCodeIdentityService codeIdentity{testing::buildCodeSigningKey()};
};

// Eight lines go in and seven replies come out, since the initialized notification gets no reply.
// The ids are 2 for the list, 3 to 6 for the read tools and 7 for the emergency stop.
TEST_F(MCPToolTests, WithoutTheApplicationOnlyTheReadToolsAnswerAndEachIsUnavailable) {
    testing::ChildProcess tool(testing::bundledMCPTool(), {}, environment());
    tool.writeInput(MCPAgentLines::initialize + MCPAgentLines::initialized + MCPAgentLines::listTools(2));
    int id = 3;
    for (const auto& name : kReadTools) tool.writeInput(MCPAgentLines::callTool(id++, name));
    tool.writeInput(MCPAgentLines::callTool(id, "zolvat_emergency_stop"));
    auto result = tool.finish();

    EXPECT_EQ(result.exitStatus, 0);
    // ENOENT is what connecting gives when no socket file exists, which holds in a fresh home. The
    // exact comparison also proves that the tool writes this one line and nothing more.
    EXPECT_EQ(result.error, "zolvat-mcp: app bridge unavailable (connectFailed(errno: " + std::to_string(ENOENT) + "))\n");
    auto replies = MCPAgentLines::split(result.output);
    ASSERT_EQ(replies.size(), 7u) << result.output;
    EXPECT_EQ(replies[0], MCPAgentLines::initializeReply);
    EXPECT_EQ(MCPAgentLines::toolNames(replies[1]), kReadTools);
    // Replies 0 and 1 belong to initialize and the list, so reply 2 answers id 3 and reply 5
    // answers id 6.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(replies[2 + i], MCPAgentLines::toolReply(3 + i, MCPAgentLines::unavailableText, true));
    // A tool that was not listed is answered with a JSON-RPC error, unlike the read tools above,
    // which return a tool result marked as an error.
    EXPECT_EQ(replies[6], R"({"error":{"code":-32601,"message":"This tool is unavailable in the read-only development server."},"id":7,"jsonrpc":"2.0"})"
                          "\n");
    // Nothing was started in its place: no server appeared at the socket path.
    EXPECT_FALSE(fs::exists(ZolvatMCPUnixSocketLocation::socketURL(home.path())));
}

TEST_F(MCPToolTests, AnApplicationStartedLaterChangesNothingForARunningTool) {
    testing::ChildProcess tool(testing::bundledMCPTool(), {}, environment());
    // The error line shows that the tool has already given up on the bridge. Starting the server
    // before it appears would let the tool connect and make the outcome a matter of timing.
    ASSERT_TRUE(tool.waitForErrorLine());
    testing::TestBridgeServer server(
        socket(), [](const ZolvatMCPBridgeRequest&) { return Reply{Result{Result::Healthy{}}}; }, SystemClock::shared());
    tool.writeInput(MCPAgentLines::initialize + MCPAgentLines::initialized + MCPAgentLines::listTools(2) + MCPAgentLines::callTool(3, "zolvat_status"));
    auto result = tool.finish();
    auto replies = MCPAgentLines::split(result.output);
    ASSERT_EQ(replies.size(), 3u) << result.output;
    EXPECT_EQ(MCPAgentLines::toolNames(replies[1]), kReadTools);
    EXPECT_EQ(replies[2], MCPAgentLines::toolReply(3, MCPAgentLines::unavailableText, true));
    // Not even a health request arrived, so the tool did not try the bridge again for the call.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(MCPToolTests, CallsCrossTheBridgeWithApprovalOfMutations) {
    // A bundle whose application is this test program, signed as the application by the build.
    auto bundle = testing::makeTestBundle(folder / "Bridge.app", fs::read_symlink("/proc/self/exe"));
    const UUID challengeID = *UUID::fromString("11111111-2222-4333-8444-555555555555");
    // Optional so that the test can destroy the server halfway through while the tool is still
    // running.
    std::optional<testing::TestBridgeServer> server;
    server.emplace(
        socket(),
        [&](const ZolvatMCPBridgeRequest& request) -> std::optional<Reply> {
            // Health and read requests are answered first; whatever remains has to be a mutation,
            // as std::get throws for another alternative.
            const auto& operation = request.operation.value;
            if (std::holds_alternative<Operation::Health>(operation)) return Reply{Result{Result::Healthy{}}};
            if (const auto* read = std::get_if<Operation::ReadTool>(&operation)) {
                return Reply{Result{Result::ReadResult{ZolvatMCPJSONValue::Object{
                    {"activeMission", nullptr}, {"pendingSystemAction", false}, {"tool", toString(read->tool)}}}}};
            }
            const auto& mutation = std::get<Operation::MutationTool>(operation);
            // Refused before the approval is looked at, so call 6 takes a different path from the
            // challenge below and still has to give the agent the same text.
            if (mutation.tool == ZolvatMCPTool::setEnergyProfile) {
                return Reply{Result{Result::Refused{ZolvatMCPBridgeRefusal::mutationGrantRequired}}};
            }
            // An empty approvalID does not equal the challenge, so the first start call falls
            // through to the challenge and the repeated one, which carries it, succeeds.
            if (mutation.approvalID == challengeID) {
                return Reply{Result{Result::MutationResult{ZolvatMCPJSONValue::Object{{"started", true}}}}};
            }
            return Reply{Result{Result::MutationApprovalRequired{
                {challengeID, mutation.tool, mutation.requestSHA256, 4102444800000}}}};
        },
        SystemClock::shared(),
        testing::TestBridgeServer::PeerCheck{codeIdentity, bundle.tool, "com.mervadon.zolvat.mcp"});

    // The copy inside the bundle has to be run, because the server's peer check was given that
    // path.
    testing::ChildProcess tool(bundle.tool, {}, environment());
    // Calls 4 and 5 share this string, which makes call 5 an exact repeat of call 4 and the one
    // expected to carry the approval.
    const std::string start = R"({"name":"Nightly backup","durationMinutes":90})";
    tool.writeInput(MCPAgentLines::initialize + MCPAgentLines::initialized + MCPAgentLines::listTools(2) + MCPAgentLines::callTool(3, "zolvat_status") +
                    MCPAgentLines::callTool(4, "zolvat_start_mission", start) + MCPAgentLines::callTool(5, "zolvat_start_mission", start) +
                    MCPAgentLines::callTool(6, "zolvat_set_energy_profile", R"({"profile":"quiet"})"));
    // Six lines cover initialize, the list and calls 3 to 6. Waiting for them ensures that the
    // exchanges are over before the requests are read and the server is destroyed.
    ASSERT_TRUE(tool.waitForOutputLines(6));
    std::vector<ZolvatMCPBridgeRequest> requests = server->requests();
    // One proven connection per exchange; the tool also prepares the next call's connection while it
    // waits (and again when a prepared one went stale), which may be checked before this reads.
    const std::vector<std::string> checks = server->peerChecks();
    // Five is the lower bound: one health request, one status read, two start calls and one
    // profile call.
    EXPECT_GE(checks.size(), 5u);
    EXPECT_EQ(checks, std::vector<std::string>(checks.size(), "accepted"));
    // The application quits; the tool keeps answering, with tool errors.
    server.reset();
    // Sent after the server is gone. The expected text is the one for an application that is not
    // running, not the one for a bridge that was missing from the start.
    tool.writeInput(MCPAgentLines::callTool(7, "zolvat_latest_receipt"));
    auto result = tool.finish();

    EXPECT_EQ(result.exitStatus, 0);
    // Losing the application later is reported in the reply alone; the error line of the first
    // test must not appear.
    EXPECT_EQ(result.error, "");
    auto replies = MCPAgentLines::split(result.output);
    ASSERT_EQ(replies.size(), 7u) << result.output;
    EXPECT_EQ(replies[0], MCPAgentLines::initializeReply);
    // A bridge that answers at startup brings the list to eight tools, against four without it.
    EXPECT_EQ(MCPAgentLines::toolNames(replies[1]).size(), 8u);
    // The quotes are escaped because the bridge's JSON object travels as text inside a JSON
    // string.
    EXPECT_EQ(replies[2],
              MCPAgentLines::toolReply(3, R"({\"activeMission\":null,\"pendingSystemAction\":false,\"tool\":\"zolvat_status\"})", false));
    EXPECT_EQ(replies[3], MCPAgentLines::toolReply(4, MCPAgentLines::approvalText, true));
    EXPECT_EQ(replies[4], MCPAgentLines::toolReply(5, R"({\"started\":true})", false));
    EXPECT_EQ(replies[5], MCPAgentLines::toolReply(6, MCPAgentLines::approvalText, true));
    EXPECT_EQ(replies[6], MCPAgentLines::toolReply(7, MCPAgentLines::notRunningText, true));

    // One client, a fresh nonce per request, and the approval attached only to the repeated call.
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_TRUE(std::holds_alternative<Operation::Health>(requests[0].operation.value));
    std::set<std::string> nonces;
    std::vector<std::optional<UUID>> approvals;
    for (const auto& request : requests) {
        EXPECT_EQ(request.clientInstanceID, requests[0].clientInstanceID);
        nonces.insert(request.nonce);
        if (const auto* mutation = std::get_if<Operation::MutationTool>(&request.operation.value)) {
            approvals.push_back(mutation->approvalID);
        }
    }
    // A set drops duplicates, so equal sizes mean that no nonce was used twice.
    EXPECT_EQ(nonces.size(), requests.size());
    // The entries stand for calls 4, 5 and 6. The last one is empty, so an approval for one tool
    // does not spill over to another.
    EXPECT_EQ(approvals, (std::vector<std::optional<UUID>>{std::nullopt, challengeID, std::nullopt}));
}

}  // namespace
}  // namespace zolvat
