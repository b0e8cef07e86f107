#include "tools/mcp/MCPAppBridgeClient.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <deque>
#include <functional>

#include "core/mcp/ZolvatMCPBridgeAdmission.hpp"
#include "core/mcp/ZolvatMCPUnixPeerAuthenticator.hpp"
#include "core/mcp/ZolvatMCPUnixListener.hpp"
#include "core/mcp/ZolvatMCPUnixSocketEndpoint.hpp"
#include "core/mcp/ZolvatMCPUnixSocketLocation.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/FakeCodeIdentityService.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/ThrownCase.hpp"
#include "tests/support/bridge/TestBridgeServer.hpp"

namespace zolvat {
namespace {

namespace fs = std::filesystem;
using Result = ZolvatMCPBridgeResult;
using Operation = ZolvatMCPBridgeOperation;
using Reply = testing::TestBridgeServer::Reply;

// A call as the agent made it: its arguments as sent, and the session's validation of them.
struct AgentCall {
    ZolvatMCPJSONValue::Object arguments;
    ZolvatMCPValidatedToolCall validated;
};

AgentCall call(ZolvatMCPTool tool, ZolvatMCPJSONValue::Object arguments = {}) {
    return {arguments, validateToolCall(tool, arguments)};
}

const AgentCall kStatus = call(ZolvatMCPTool::status);
const AgentCall kStart =
    call(ZolvatMCPTool::startMission, {{"name", "Render"}, {"durationMinutes", 30}, {"keepDisplayAwake", true}});
const AgentCall kQuiet = call(ZolvatMCPTool::setEnergyProfile, {{"profile", "quiet"}});

Result challenge(const AgentCall& for_, UUID id) {
    return Result{Result::MutationApprovalRequired{{id, for_.validated.tool, for_.validated.requestSHA256, 1}}};
}

std::optional<MCPAppBridgeClientError::Case> clientFailure(const std::function<void()>& action) {
    return testing::thrownCase<MCPAppBridgeClientError>(action);
}

class MCPAppBridgeClientTests : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(socket.parent_path());
        platform::CodeSigningInformation app{"com.mervadon.zolvat", "K7QZ4WX2PM", Bytes(32, 1), {Bytes{1}}, std::nullopt};
        identity.token = platform::PeerAuditToken{::getpid(), ::geteuid(), ::getegid(), 1};
        identity.staticCode[application] = app;
        identity.liveCode[::getpid()] = app;
    }

    // Answers the next requests with these results, in order.
    void serve(std::vector<Reply> replies) {
        {
            std::lock_guard guard(lock);
            pending.assign(replies.begin(), replies.end());
        }
        if (!server) {
            server = std::make_unique<testing::TestBridgeServer>(
                socket,
                [this](const ZolvatMCPBridgeRequest&) -> std::optional<Reply> {
                    std::lock_guard guard(lock);
                    if (pending.empty()) return std::nullopt;
                    Reply reply = pending.front();
                    pending.pop_front();
                    return reply;
                },
                clock);
        }
    }

    ZolvatMCPJSONValue callTool(const AgentCall& made) { return client.callTool(made.validated, made.arguments); }

    // The operation of the last request the server read.
    Operation lastOperation() const { return server->requests().back().operation; }
    std::optional<UUID> lastApprovalID() const {
        return std::get<Operation::MutationTool>(lastOperation().value).approvalID;
    }

    testing::TemporaryDirectory folder{"zolvat-bridge-client"};
    fs::path application = "/Test.app/Contents/MacOS/Zolvat";
    fs::path socket = ZolvatMCPUnixSocketLocation::socketURL(folder.path());
    testing::FakeCodeIdentityService identity;
    ManualClock clock;
    MCPAppBridgeClient client{application, socket, identity, clock};
    std::mutex lock;
    std::deque<Reply> pending;
    std::unique_ptr<testing::TestBridgeServer> server;
};

TEST_F(MCPAppBridgeClientTests, CreationNeedsTheBundleLayoutAndAnApplicationSupportFolder) {
    auto made = MCPAppBridgeClient::make("/Apps/Any.app/Contents/Resources/zolvat-mcp", fs::path("/home/u/.local/share"),
                                         identity, clock);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->applicationExecutable(), "/Apps/Any.app/Contents/MacOS/Zolvat");
    EXPECT_EQ(made->socketURL(), "/home/u/.local/share/Zolvat-MCP/bridge-v1.sock");
    for (const char* tool : {"/Apps/Any.app/Contents/Resources/zolvat-mcp-copy", "/Apps/Any.app/Contents/zolvat-mcp",
                             "/Apps/Any.app/Other/Resources/zolvat-mcp", "/Apps/Any/Contents/Resources/zolvat-mcp"}) {
        EXPECT_FALSE(MCPAppBridgeClient::make(tool, fs::path("/home/u/.local/share"), identity, clock)) << tool;
    }
    EXPECT_FALSE(MCPAppBridgeClient::make("/Apps/Any.app/Contents/Resources/zolvat-mcp", std::nullopt, identity, clock));
}

TEST_F(MCPAppBridgeClientTests, HealthCheckAcceptsOnlyHealthy) {
    try {
        client.checkHealth();
        FAIL() << "no server, yet healthy";
    } catch (const ZolvatMCPUnixSocketEndpointError& error) {
        EXPECT_EQ(error, ZolvatMCPUnixSocketEndpointError::connectFailed(ENOENT));
    }
    serve({{Result{Result::Healthy{}}}, {Result{Result::Refused{ZolvatMCPBridgeRefusal::unavailable}}}});
    client.checkHealth();
    EXPECT_EQ(lastOperation(), Operation{Operation::Health{}});
    EXPECT_EQ(server->requests().back().clientInstanceID, client.clientInstanceID());
    EXPECT_EQ(clientFailure([&] { client.checkHealth(); }), MCPAppBridgeClientError::Case::invalidResponse);
}

TEST_F(MCPAppBridgeClientTests, ApplicationThatIsNotTheBundledOneIsNeverAsked) {
    identity.liveCode[::getpid()] = platform::CodeSigningInformation{"com.mervadon.zolvat", "K7QZ4WX2PM", Bytes(32, 2), {Bytes{1}}, std::nullopt};
    serve({{Result{Result::Healthy{}}}});
    try {
        client.checkHealth();
        FAIL() << "another build was trusted";
    } catch (const ZolvatMCPUnixPeerAuthenticationError& error) {
        EXPECT_EQ(error.kind(), ZolvatMCPUnixPeerAuthenticationError::Case::fingerprintMismatch);
    }
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(MCPAppBridgeClientTests, ResultsBecomeValuesOrFailures) {
    ZolvatMCPJSONValue payload = ZolvatMCPJSONValue::Object{{"missionActive", false}};
    serve({{Result{Result::ReadResult{payload}}},
           // Which kind of result came back is not compared with the tool's kind.
           {Result{Result::MutationResult{payload}}},
           {Result{Result::Refused{ZolvatMCPBridgeRefusal::unavailable}}},
           {Result{Result::Healthy{}}}});
    EXPECT_EQ(callTool(kStatus), payload);
    EXPECT_EQ(lastOperation(), (Operation{Operation::ReadTool{ZolvatMCPTool::status, {}, kStatus.validated.requestSHA256}}));
    EXPECT_EQ(callTool(kStatus), payload);
    EXPECT_EQ(clientFailure([&] { callTool(kStatus); }), MCPAppBridgeClientError::Case::appUnavailable);
    EXPECT_EQ(clientFailure([&] { callTool(kStatus); }), MCPAppBridgeClientError::Case::appUnavailable);
}

// The digest the application checks, and shows the user for approval, is the one over what the
// agent sent, whatever spelling the agent chose (an upper-case mission identifier, no
// keepDisplayAwake); the arguments travel as sent, so the application's admission agrees.
TEST_F(MCPAppBridgeClientTests, ArgumentsAndDigestTravelAsTheAgentGaveThem) {
    const std::vector<AgentCall> calls{
        call(ZolvatMCPTool::stopMission, {{"missionID", "6F9619FF-8B86-D011-B42D-00C04FC964FF"}}),
        call(ZolvatMCPTool::startMission, {{"name", "Render"}, {"durationMinutes", 30}}),
        kStart,
    };
    serve(std::vector<Reply>(calls.size(), Reply{Result{Result::MutationResult{true}}}));
    ZolvatMCPBridgeAdmission admission;
    for (const auto& made : calls) {
        callTool(made);
        auto sent = std::get<Operation::MutationTool>(lastOperation().value);
        EXPECT_EQ(sent.arguments, made.arguments);
        EXPECT_EQ(sent.requestSHA256, made.validated.requestSHA256);
        const auto request = server->requests().back();
        auto admitted = admission.admit(request, request.clientInstanceID, ZolvatMCPBridgeProtocol::milliseconds(clock.now()));
        ASSERT_TRUE(std::holds_alternative<ZolvatMCPBridgeAdmittedOperation::Mutation>(admitted.value));
        EXPECT_EQ(std::get<ZolvatMCPBridgeAdmittedOperation::Mutation>(admitted.value).call, made.validated);
    }
}

TEST_F(MCPAppBridgeClientTests, ApprovalIsRememberedForExactlyTheChallengedCall) {
    UUID first = UUID::random(), second = UUID::random();
    serve({{challenge(kStart, first)},
           {Result{Result::MutationResult{"started"}}},
           {Result{Result::MutationResult{"started"}}}});
    EXPECT_EQ(clientFailure([&] { callTool(kStart); }), MCPAppBridgeClientError::Case::approvalRequired);
    EXPECT_EQ(lastApprovalID(), std::nullopt);
    EXPECT_EQ(callTool(kStart), ZolvatMCPJSONValue("started"));
    EXPECT_EQ(lastApprovalID(), first);
    // The result used the approval up.
    callTool(kStart);
    EXPECT_EQ(lastApprovalID(), std::nullopt);

    // A challenge of another call replaces the remembered one.
    serve({{challenge(kStart, first)}, {challenge(kQuiet, second)}, {Result{Result::MutationResult{1}}},
           {Result{Result::MutationResult{1}}}});
    clientFailure([&] { callTool(kStart); });
    clientFailure([&] { callTool(kQuiet); });
    callTool(kStart);
    EXPECT_EQ(lastApprovalID(), std::nullopt);
    callTool(kQuiet);
    EXPECT_EQ(lastApprovalID(), second);
}

TEST_F(MCPAppBridgeClientTests, ForeignChallengesRefusalsAndFailedExchanges) {
    UUID remembered = UUID::random();
    auto otherDigest = challenge(kStart, UUID::random());
    std::get<Result::MutationApprovalRequired>(otherDigest.value).receipt.requestSHA256 = kQuiet.validated.requestSHA256;
    auto otherTool = challenge(kStart, UUID::random());
    std::get<Result::MutationApprovalRequired>(otherTool.value).receipt.tool = ZolvatMCPTool::setEnergyProfile;
    serve({{challenge(kStart, remembered)},
           {otherDigest},
           {otherTool},
           // A reply from too long ago fails validation; the memory stays.
           {Result{Result::MutationResult{1}}, std::nullopt, -6000},
           {Result{Result::Refused{ZolvatMCPBridgeRefusal::unavailable}}},  // a read: memory untouched
           {Result{Result::Refused{ZolvatMCPBridgeRefusal::approvalExpiredOrRejected}}},
           {Result{Result::MutationResult{1}}}});
    clientFailure([&] { callTool(kStart); });
    EXPECT_EQ(clientFailure([&] { callTool(kStart); }), MCPAppBridgeClientError::Case::invalidResponse);
    EXPECT_EQ(clientFailure([&] { callTool(kStart); }), MCPAppBridgeClientError::Case::invalidResponse);
    EXPECT_EQ(lastApprovalID(), remembered);
    EXPECT_THROW(callTool(kStart), ZolvatMCPBridgeAdmissionError);
    EXPECT_EQ(lastApprovalID(), remembered);
    EXPECT_EQ(clientFailure([&] { callTool(kStatus); }), MCPAppBridgeClientError::Case::appUnavailable);
    EXPECT_EQ(clientFailure([&] { callTool(kStart); }), MCPAppBridgeClientError::Case::appUnavailable);
    EXPECT_EQ(lastApprovalID(), remembered);
    // The refusal dropped it.
    callTool(kStart);
    EXPECT_EQ(lastApprovalID(), std::nullopt);

    // No server at all: the memory survives too.
    serve({{challenge(kStart, remembered)}});
    clientFailure([&] { callTool(kStart); });
    server.reset();
    EXPECT_THROW(callTool(kStart), ZolvatMCPUnixSocketEndpointError);
    serve({{Result{Result::MutationResult{1}}}});
    // The restarted server is another instance: refused as an identity mismatch.
    EXPECT_THROW(callTool(kStart), ZolvatMCPBridgeAdmissionError);
    EXPECT_EQ(lastApprovalID(), remembered);
}

// The connection waits in the listen queue of an application that serves nobody, played by a
// child process: one that keeps working (on other agents' calls) is busy once the bridge's window
// has passed, one that is stopped does not answer, which shows after one exchange time-out, and
// one that runs no code does not either, which shows after two.
TEST_F(MCPAppBridgeClientTests, AnApplicationThatAnswersNoneIsBusyWhileItWorksAndNotAnsweringWhenStopped) {
    using namespace std::chrono;
    using Case = MCPAppBridgeClientError::Case;
    ZolvatMCPUnixListener listener(socket);
    struct Row {
        const char* name;
        std::vector<std::string> program;
        bool stopped;
        Case failure;
        milliseconds earliest;
        milliseconds latest;
    };
    const milliseconds window{ZolvatMCPBridgeClock::windowMilliseconds};
    const std::vector<Row> rows = {
        {"working", {"/bin/sh", "-c", "while :; do :; done"}, false, Case::appBusy, window, window + seconds(2)},
        {"stopped", {"/bin/sleep", "60"}, true, Case::appNotAnswering, MCPAppBridgeClient::exchangeTimeLimit,
         window - milliseconds(500)},
        // Its state is first read once the answer is late, so the time it runs no code is seen
        // over the next exchange time-out.
        {"running no code", {"/bin/sleep", "60"}, false, Case::appNotAnswering,
         2 * MCPAppBridgeClient::exchangeTimeLimit, window - milliseconds(500)},
    };
    for (const auto& row : rows) {
        testing::ChildProcess application(row.program[0], {row.program.begin() + 1, row.program.end()}, {});
        if (row.stopped) ASSERT_EQ(::kill(application.pid(), SIGSTOP), 0);
        identity.token->pid = application.pid();
        identity.liveCode[application.pid()] = identity.liveCode[::getpid()];
        const auto started = steady_clock::now();
        EXPECT_EQ(clientFailure([&] { client.checkHealth(); }), row.failure) << row.name;
        const auto waited = steady_clock::now() - started;
        EXPECT_GE(waited, row.earliest) << row.name;
        EXPECT_LE(waited, row.latest) << row.name;
    }
}

TEST_F(MCPAppBridgeClientTests, FirstValidResponsePinsTheServerInstance) {
    UUID stranger = UUID::random();
    serve({{Result{Result::Healthy{}}, stranger}, {Result{Result::Healthy{}}}, {Result{Result::Healthy{}}, stranger}});
    // Nothing pinned yet: the first answer pins whatever instance it names.
    client.checkHealth();
    try {
        client.checkHealth();
        FAIL() << "a second server instance was accepted";
    } catch (const ZolvatMCPBridgeAdmissionError& error) {
        EXPECT_EQ(error.kind(), ZolvatMCPBridgeAdmissionError::Case::invalidIdentity);
    }
    client.checkHealth();
}

// The connection prepared while the agent thinks carries the next exchange, and only that one; a
// connection old enough that the application may be giving up on it, or one it has closed, is
// replaced by a new one. The application checks each connection's peer once, when it accepts it.
TEST_F(MCPAppBridgeClientTests, PreparedConnectionCarriesTheNextExchangeWhileFresh) {
    {
        // The application accepted the prepared connection and then closed it.
        ZolvatMCPUnixListener application(socket);
        client.prepareNextConnection();
        ::close(application.accept());
    }
    server = std::make_unique<testing::TestBridgeServer>(
        socket, [](const ZolvatMCPBridgeRequest&) -> std::optional<Reply> { return Reply{Result{Result::Healthy{}}}; },
        clock, testing::TestBridgeServer::PeerCheck{identity, application, "com.mervadon.zolvat"});
    client.checkHealth();
    EXPECT_EQ(server->peerChecks().size(), 1u);

    client.prepareNextConnection();
    client.prepareNextConnection();  // still fresh: kept
    client.checkHealth();
    EXPECT_EQ(server->peerChecks().size(), 2u);

    client.prepareNextConnection();
    clock.advance(MCPAppBridgeClient::preparedConnectionLifetime.count());
    client.checkHealth();
    // The stale connection was accepted and checked, then closed unused.
    EXPECT_EQ(server->peerChecks(), std::vector<std::string>(4, "accepted"));
    EXPECT_EQ(server->requests().size(), 3u);
}

}  // namespace
}  // namespace zolvat
