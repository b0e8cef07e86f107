#include "app/mcp/MCPBridgeServer.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <numeric>
#include <sstream>
#include <thread>

#include "base/Clock.hpp"
#include "base/Files.hpp"
#include "base/MainLoop.hpp"
#include "core/mcp/ZolvatMCPBridgeRequestFactory.hpp"
#include "core/mcp/ZolvatMCPUnixConnector.hpp"
#include "core/mcp/ZolvatMCPUnixSocketConnection.hpp"
#include "core/mcp/ZolvatMCPUnixSocketLocation.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/FakeCodeIdentityService.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat {
namespace {

namespace fs = std::filesystem;
using platform::CodeSigningInformation;
using ServerResult = ZolvatMCPBridgeResult;
using ServerAdmitted = ZolvatMCPBridgeAdmittedOperation;

const fs::path kTool = "/b/Zolvat.app/Contents/Resources/zolvat-mcp";

CodeSigningInformation signedAs(std::string identifier) {
    return CodeSigningInformation{std::move(identifier), "K7QZ4WX2PM", Bytes(32, 7), {Bytes{1, 2, 3}}, std::nullopt};
}

// A wall clock that the accept thread may read while the main thread moves it.
class SharedClock final : public Clock {
public:
    Date now() const override { return Date(seconds_.load()); }
    double continuousSeconds() const override { return seconds_.load(); }
    void set(Date date) { seconds_.store(date.timeIntervalSinceReferenceDate); }

private:
    std::atomic<double> seconds_{800000000.0};
};

// The fake identity of the bridge tests, telling the test when a connection is being checked.
// Connections are checked on threads of their own, so the fake's call log is kept under a lock.
class ObservedIdentity final : public platform::CodeIdentityService {
public:
    testing::FakeCodeIdentityService answers;
    std::promise<void> peerExamined;

    platform::PeerAuditToken peerAuditToken(int socket) const override {
        std::lock_guard guard(lock_);
        auto token = answers.peerAuditToken(socket);
        if (!signalled_.exchange(true)) const_cast<std::promise<void>&>(peerExamined).set_value();
        return token;
    }
    CodeSigningInformation staticCodeSigningInformation(const fs::path& executable) const override {
        std::lock_guard guard(lock_);
        return answers.staticCodeSigningInformation(executable);
    }
    CodeSigningInformation liveCodeSigningInformation(const platform::PeerAuditToken& token) const override {
        std::lock_guard guard(lock_);
        return answers.liveCodeSigningInformation(token);
    }

private:
    mutable std::mutex lock_;
    mutable std::atomic<bool> signalled_{false};
};

ZolvatMCPBridgeOperation readOperation(ZolvatMCPTool tool) {
    auto call = validateToolCall(tool, {});
    return {ZolvatMCPBridgeOperation::ReadTool{tool, {}, call.requestSHA256}};
}

class MCPBridgeServerTests : public ::testing::Test {
protected:
    void SetUp() override {
        identity.answers.token = platform::PeerAuditToken{::getpid(), ::geteuid(), ::getegid(), 1};
        identity.answers.staticCode[kTool] = signedAs("com.mervadon.zolvat.mcp");
        identity.answers.liveCode[::getpid()] = signedAs("com.mervadon.zolvat.mcp");
    }

    std::unique_ptr<MCPBridgeServer> makeServer() {
        return std::make_unique<MCPBridgeServer>(
            [this](const ServerAdmitted& operation) {
                operations.push_back(operation);
                providerThreads.push_back(std::this_thread::get_id());
                clock.set(clock.now() + providerSeconds);
                return answer;
            },
            MCPBridgeServerEnvironment{loop, clock, identity, kTool, support.path()});
    }

    fs::path socket() const { return ZolvatMCPUnixSocketLocation::socketURL(support.path()); }

    ZolvatMCPBridgeRequest request(ZolvatMCPBridgeOperation operation, double issuedSecondsAgo = 0) {
        return ZolvatMCPBridgeRequestFactory::makeRequest(clientID, clock.now() - issuedSecondsAgo, std::move(operation));
    }

    // One exchange from a client thread while this thread runs the main loop; nothing when the
    // server closed the connection without answering.
    std::optional<ZolvatMCPBridgeResponse> exchange(const ZolvatMCPBridgeRequest& sent) {
        std::optional<ZolvatMCPBridgeResponse> response;
        std::thread client([&] {
            response = send(sent);
            loop.stop();
        });
        loop.run();
        client.join();
        return response;
    }

    std::optional<ZolvatMCPBridgeResponse> send(const ZolvatMCPBridgeRequest& sent) const {
        try {
            Files::FileDescriptor connection(ZolvatMCPUnixConnector::connect(socket()));
            ZolvatMCPUnixSocketConnection::writeRequest(sent, connection.get());
            // The answer is waited for as long as the tool waits: a burst queued behind the
            // connections in service may take longer than one read's time-out on a busy machine.
            const auto answerWindow = std::chrono::milliseconds(ZolvatMCPBridgeClock::windowMilliseconds);
            return ZolvatMCPUnixSocketConnection::readResponse(connection.get(),
                                                               std::chrono::steady_clock::now() + answerWindow);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

    testing::TemporaryDirectory support{"zolvat-bridge-server"};
    ObservedIdentity identity;
    SharedClock clock;
    MainLoop loop;
    UUID clientID = UUID::random();
    // Main thread only.
    std::vector<ServerAdmitted> operations;
    std::vector<std::thread::id> providerThreads;
    ServerResult answer{ServerResult::ReadResult{"payload"}};
    double providerSeconds = 0;
};

TEST_F(MCPBridgeServerTests, AdmittedCallsAreAnsweredByTheProviderOnTheMainThread) {
    auto server = makeServer();
    ASSERT_TRUE(server->start());
    const Date admittedAt = clock.now();
    providerSeconds = 1.5;

    auto sent = request(readOperation(ZolvatMCPTool::status));
    auto response = exchange(sent);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->protocolVersion, 1);
    EXPECT_EQ(response->requestID, sent.requestID);
    EXPECT_EQ(response->clientInstanceID, clientID);
    EXPECT_EQ(response->nonce, sent.nonce);
    EXPECT_EQ(response->serverInstanceID, server->serverInstanceID());
    // The response time is taken after the provider returns.
    EXPECT_EQ(response->respondedAtMilliseconds, ZolvatMCPBridgeProtocol::milliseconds(admittedAt + 1.5));
    EXPECT_EQ(response->result, answer);
    ASSERT_EQ(operations.size(), 1u);
    EXPECT_EQ(operations[0], (ServerAdmitted{ServerAdmitted::Read{validateToolCall(ZolvatMCPTool::status, {})}}));
    EXPECT_EQ(providerThreads, std::vector{std::this_thread::get_id()});

    // A repeated mutation carries its approval identifier through to the provider.
    providerSeconds = 0;
    const UUID approval = UUID::random();
    ZolvatMCPJSONValue::Object arguments{{"profile", "quiet"}};
    auto call = validateToolCall(ZolvatMCPTool::setEnergyProfile, arguments);
    answer = ServerResult{ServerResult::MutationResult{ZolvatMCPJSONValue::Object{{"profile", "quiet"}}}};
    auto mutation = exchange(request(
        {ZolvatMCPBridgeOperation::MutationTool{ZolvatMCPTool::setEnergyProfile, arguments, call.requestSHA256, approval}}));
    ASSERT_TRUE(mutation);
    EXPECT_EQ(mutation->result, answer);
    EXPECT_EQ(mutation->serverInstanceID, server->serverInstanceID());
    ASSERT_EQ(operations.size(), 2u);
    EXPECT_EQ(operations[1], (ServerAdmitted{ServerAdmitted::Mutation{call, approval}}));
}

TEST_F(MCPBridgeServerTests, HealthIsTheServersOwnAnswerAtItsAdmissionTime) {
    auto server = makeServer();
    ASSERT_TRUE(server->start());
    auto response = exchange(request({ZolvatMCPBridgeOperation::Health{}}));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->result, ServerResult{ServerResult::Healthy{}});
    EXPECT_EQ(response->respondedAtMilliseconds, ZolvatMCPBridgeProtocol::milliseconds(clock.now()));
    EXPECT_TRUE(operations.empty());
}

TEST_F(MCPBridgeServerTests, RequestsThatAreNotAdmittedAreRefusedWithoutAskingTheProvider) {
    auto server = makeServer();
    ASSERT_TRUE(server->start());
    const ServerResult invalid{ServerResult::Refused{ZolvatMCPBridgeRefusal::invalidRequest}};

    auto replayed = request(readOperation(ZolvatMCPTool::status));
    ASSERT_TRUE(exchange(replayed));
    operations.clear();

    auto call = validateToolCall(ZolvatMCPTool::startMission,
                                 {{"durationMinutes", 30}, {"keepDisplayAwake", false}, {"name", "Render"}});
    struct Row {
        const char* name;
        ZolvatMCPBridgeRequest sent;
    };
    std::vector<Row> rows = {
        {"same frame again", replayed},
        {"issued 6 s ago", request(readOperation(ZolvatMCPTool::status), 6)},
        {"issued 6 s ahead", request(readOperation(ZolvatMCPTool::status), -6)},
        {"mutation tool sent as a read",
         request({ZolvatMCPBridgeOperation::ReadTool{ZolvatMCPTool::startMission, {}, call.requestSHA256}})},
    };
    for (const auto& row : rows) {
        auto response = exchange(row.sent);
        ASSERT_TRUE(response) << row.name;
        EXPECT_EQ(response->result, invalid) << row.name;
        EXPECT_EQ(response->requestID, row.sent.requestID) << row.name;
        EXPECT_EQ(response->serverInstanceID, server->serverInstanceID()) << row.name;
    }
    EXPECT_TRUE(operations.empty());

    // The replay memory belongs to the server object and outlives a restart.
    server->stop();
    ASSERT_TRUE(server->start());
    auto replayedAgain = exchange(replayed);
    ASSERT_TRUE(replayedAgain);
    EXPECT_EQ(replayedAgain->result, invalid);
}

TEST_F(MCPBridgeServerTests, PeersOtherThanTheEmbeddedToolAndBrokenFramesGetNoAnswer) {
    auto server = makeServer();
    ASSERT_TRUE(server->start());

    // A program of the same user and team, but not the tool.
    identity.answers.liveCode[::getpid()] = signedAs("com.mervadon.zolvat");
    EXPECT_EQ(exchange(request(readOperation(ZolvatMCPTool::status))), std::nullopt);
    identity.answers.liveCode[::getpid()] = signedAs("com.mervadon.zolvat.mcp");

    // A frame announcing an empty body.
    std::thread client([&] {
        Files::FileDescriptor connection(ZolvatMCPUnixConnector::connect(socket()));
        const std::uint8_t prefix[4] = {0, 0, 0, 0};
        ZolvatMCPUnixSocketConnection::writeAll(connection.get(), prefix, sizeof prefix);
        EXPECT_THROW(ZolvatMCPUnixSocketConnection::readExactly(connection.get(), 1), ZolvatMCPUnixSocketConnectionError);
    });
    client.join();
    EXPECT_TRUE(operations.empty());

    // The server keeps serving the next caller.
    EXPECT_TRUE(exchange(request({ZolvatMCPBridgeOperation::Health{}})));
}

TEST_F(MCPBridgeServerTests, StalledPeersHoldUpNoOtherCaller) {
    using namespace std::chrono;
    auto server = makeServer();
    ASSERT_TRUE(server->start());

    // Peers that pass the checks and then stall: some send half a frame, and more than the server
    // has threads send nothing (as a tool's connection opened ahead of its agent's next call).
    const std::uint8_t halfFrame[6] = {0, 0, 0, 64, '{', '"'};
    std::vector<Files::FileDescriptor> stalled;
    for (std::size_t sent : {2, 4, 5, 6}) {
        stalled.emplace_back(ZolvatMCPUnixConnector::connect(socket()));
        ZolvatMCPUnixSocketConnection::writeAll(stalled.back().get(), halfFrame, sent);
    }
    for (std::size_t i = 0; i <= MCPBridgeServer::maximumConnectionsInService; ++i) {
        stalled.emplace_back(ZolvatMCPUnixConnector::connect(socket()));
    }
    // A sixth keeps sending a byte at a time, each well within the socket's receive time-out.
    const auto dribbleStart = steady_clock::now();
    std::optional<steady_clock::duration> dribbledUntilClosed;
    std::thread dribbler([&] {
        Files::FileDescriptor connection(ZolvatMCPUnixConnector::connect(socket()));
        for (std::size_t i = 0; steady_clock::now() - dribbleStart < MCPBridgeServer::requestTimeLimit + seconds(3); ++i) {
            std::uint8_t byte = i < 4 ? halfFrame[i] : ' ';
            if (::send(connection.get(), &byte, 1, MSG_NOSIGNAL) != 1) break;
            std::uint8_t answer = 0;
            if (::recv(connection.get(), &answer, 1, MSG_DONTWAIT) == 0) break;
            std::this_thread::sleep_for(milliseconds(250));
        }
        dribbledUntilClosed = steady_clock::now() - dribbleStart;
    });

    const auto callStart = steady_clock::now();
    auto health = exchange(request({ZolvatMCPBridgeOperation::Health{}}));
    EXPECT_LT(steady_clock::now() - callStart, milliseconds(1000));
    ASSERT_TRUE(health);
    EXPECT_EQ(health->result, ServerResult{ServerResult::Healthy{}});

    // Each stalled peer is closed unanswered once its time to send the request has run out.
    for (auto& connection : stalled) {
        EXPECT_THROW(ZolvatMCPUnixSocketConnection::readExactly(connection.get(), 1), ZolvatMCPUnixSocketConnectionError);
    }
    dribbler.join();
    ASSERT_TRUE(dribbledUntilClosed);
    EXPECT_LT(*dribbledUntilClosed, MCPBridgeServer::requestTimeLimit + milliseconds(1500));
    EXPECT_TRUE(operations.empty());
}

TEST_F(MCPBridgeServerTests, AFolderItCannotServeInIsNamedAsTheReason) {
    const fs::path folder = socket().parent_path();
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms(0755));
    auto server = makeServer();
    EXPECT_FALSE(server->start());
    EXPECT_EQ(server->startFailure(), "Zolvat-MCP folder: componentPermissionsMismatch");

    fs::permissions(folder, fs::perms(0700));
    EXPECT_TRUE(server->start());
    EXPECT_EQ(server->startFailure(), "");
}

TEST_F(MCPBridgeServerTests, OneAgentFloodingLeavesTheOthersAnswered) {
    auto server = makeServer();
    ASSERT_TRUE(server->start());
    const ServerResult healthy{ServerResult::Healthy{}};
    const ServerResult limited{ServerResult::Refused{ZolvatMCPBridgeRefusal::callLimitReached}};
    auto health = [&](const UUID& client) {
        return send(ZolvatMCPBridgeRequestFactory::makeRequest(client, clock.now(), {ZolvatMCPBridgeOperation::Health{}}));
    };

    const UUID flooder = UUID::random();
    for (std::size_t i = 0; i < ZolvatMCPBridgeAdmission::replayMemoryCapacity; ++i) {
        auto response = health(flooder);
        ASSERT_TRUE(response) << i;
        ASSERT_EQ(response->result, healthy) << i;
    }
    // The flooder meets its replay memory's flood refusal, told as such; another agent does not.
    auto flooded = health(flooder);
    ASSERT_TRUE(flooded);
    EXPECT_EQ(flooded->result, limited);
    auto other = health(clientID);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->result, healthy);

    // A burst of agents starting together waits its turn and is answered.
    constexpr std::size_t burst = 100;
    std::vector<std::optional<ZolvatMCPBridgeResponse>> answers(burst);
    std::vector<std::thread> agents;
    for (std::size_t i = 0; i < burst; ++i) {
        agents.emplace_back([&, i] { answers[i] = health(UUID::random()); });
    }
    for (auto& agent : agents) agent.join();
    std::size_t answered = 0;
    for (const auto& answer : answers) answered += answer && answer->result == healthy;
    EXPECT_EQ(answered, burst);
}

using Responder = MCPBridgeHealthResponder;

// Health requests of clients charged to agents, at a time the test moves.
class MCPBridgeHealthResponderTests : public ::testing::Test {
protected:
    Responder::AdmissionResult health(const UUID& client, const std::string& agent) {
        return responder.admit(
            ZolvatMCPBridgeRequestFactory::makeRequest(client, now, {ZolvatMCPBridgeOperation::Health{}}), agent, now);
    }

    // A request of the agent's client, and how it is admitted.
    struct AgentRow {
        const char* name;
        UUID client;
        std::string agent;
        Responder::AdmissionResult expected;
    };
    void expectAnswers(const std::vector<AgentRow>& rows) {
        for (const auto& row : rows) EXPECT_EQ(health(row.client, row.agent), row.expected) << row.name;
    }

    Responder responder;
    Date now{800000000.0};
    const Responder::AdmissionResult admitted{ServerAdmitted::Health{}};
    const Responder::AdmissionResult refused{ServerResult::Refused{ZolvatMCPBridgeRefusal::busy}};
};

// The memory of all clients is full: the requests refused are those of the agent holding more than
// its share, however many sessions it spread them over, and each agent's share comes back as its
// requests are forgotten.
TEST_F(MCPBridgeHealthResponderTests, AFullMemoryIsChargedToTheAgentsHoldingMoreThanTheirShare) {

    // A flooder's sessions, one after another, each within its own client's bound, fill the memory
    // but for one place, which a steady agent takes.
    const std::size_t sessions = Responder::maximumRememberedRequests / ZolvatMCPBridgeAdmission::replayMemoryCapacity;
    for (std::size_t session = 0; session < sessions; ++session) {
        const UUID client = UUID::random();
        for (std::size_t i = 0; i + (session + 1 == sessions) < ZolvatMCPBridgeAdmission::replayMemoryCapacity; ++i) {
            ASSERT_EQ(health(client, "flooder"), admitted) << session << " " << i;
        }
    }
    const UUID steady = UUID::random();
    ASSERT_EQ(health(steady, "steady"), admitted);

    const std::vector<AgentRow> rows = {
        {"the flooder's next session", UUID::random(), "flooder", refused},
        {"the steady agent again", steady, "steady", admitted},
        {"a new agent", UUID::random(), "newcomer", admitted},
        {"a session whose agent cannot be told", UUID::random(), "", admitted},
    };
    expectAnswers(rows);

    // Past the clock window the flooder's requests are forgotten, and it is answered again.
    now = now + 5.001;
    EXPECT_EQ(health(UUID::random(), "flooder"), admitted);
}

// A flood that appears as many agents (each session started through a wrapper the agent lookup did
// not see past) fills the memory in small shares: an agent under the floor is still answered, and
// what is refused is the agent holding the most, past both its share and the floor; one past them
// that holds less is answered, since the heavy gives way first.
TEST_F(MCPBridgeHealthResponderTests, NoAgentUnderTheFloorIsRefusedHoweverManyAgentsTheFloodAppearsToBe) {

    // A steady agent's sessions, one call each, and a heavy agent's two sessions at their own bound.
    const std::size_t steadyHolds = Responder::agentRequestFloor - 2;
    for (std::size_t i = 0; i < steadyHolds; ++i) ASSERT_EQ(health(UUID::random(), "steady"), admitted);
    for (int session = 0; session < 2; ++session) {
        const UUID heavy = UUID::random();
        for (std::size_t i = 0; i < ZolvatMCPBridgeAdmission::replayMemoryCapacity; ++i) {
            ASSERT_EQ(health(heavy, "heavy"), admitted);
        }
    }
    // Flood sessions of 100 requests, each its own agent, until the memory is full.
    std::size_t flooders = 0;
    for (std::size_t held = steadyHolds + 2 * ZolvatMCPBridgeAdmission::replayMemoryCapacity;
         held < Responder::maximumRememberedRequests; held += 100, ++flooders) {
        const UUID client = UUID::random();
        for (int i = 0; i < 100; ++i) ASSERT_EQ(health(client, "flooder " + std::to_string(flooders)), admitted);
    }
    ASSERT_LT(Responder::maximumRememberedRequests / (flooders + 2), steadyHolds);

    const std::vector<AgentRow> rows = {
        {"the steady agent under the floor", UUID::random(), "steady", admitted},
        {"the steady agent at the floor", UUID::random(), "steady", admitted},
        {"the steady agent past the floor and its share, holding less than the heavy", UUID::random(), "steady",
         admitted},
        {"the heavy agent, holding the most", UUID::random(), "heavy", refused},
        {"a flooding session's agent", UUID::random(), "flooder 0", admitted},
    };
    expectAnswers(rows);
}

// Flood sessions that each appear as an agent of their own, all under the floor, fill the memory to
// its hard bound: the light are still answered, and the agent holding the most gives way, its oldest
// requests forgotten, until it too is under the floor and answered again.
TEST_F(MCPBridgeHealthResponderTests, AtTheHardBoundTheAgentHoldingTheMostGivesWayToTheLight) {
    const UUID light = UUID::random();
    for (int i = 0; i < 50; ++i) ASSERT_EQ(health(light, "light"), admitted);
    const UUID heavy = UUID::random();
    for (std::size_t i = 0; i < Responder::agentRequestFloor; ++i) ASSERT_EQ(health(heavy, "heavy"), admitted);
    std::size_t held = 50 + Responder::agentRequestFloor;
    for (std::size_t flooder = 0; held < 2 * Responder::maximumRememberedRequests; ++flooder) {
        const UUID client = UUID::random();
        for (int i = 0; i < 100 && held < 2 * Responder::maximumRememberedRequests; ++i, ++held) {
            ASSERT_EQ(health(client, "flooder " + std::to_string(flooder)), admitted) << held;
        }
    }

    const std::vector<AgentRow> rows = {
        {"the heaviest agent at the floor", UUID::random(), "heavy", refused},
        {"an agent holding 50 requests", light, "light", admitted},
        {"a new agent", UUID::random(), "newcomer", admitted},
        {"the heaviest agent, under the floor once it has given way", UUID::random(), "heavy", admitted},
    };
    expectAnswers(rows);
}

// The agent charged for a request is the process that started its peer, as /proc tells: two
// sessions started by one shell are one agent, and a session started elsewhere is another.
TEST_F(MCPBridgeServerTests, AFullMemoryIsChargedToTheProcessThatStartedTheFloodingSessions) {
    testing::ChildProcess flooder("/bin/sh", {"-c", "sleep 60 & echo $!; sleep 60 & echo $!; wait"}, {});
    ASSERT_TRUE(flooder.waitForOutputLines(2));
    std::istringstream sessionPIDs(flooder.outputSoFar());
    pid_t firstSession = 0, secondSession = 0;
    sessionPIDs >> firstSession >> secondSession;
    testing::ChildProcess steadySession("/bin/sleep", {"60"}, {});
    for (pid_t session : {firstSession, secondSession, steadySession.pid()}) {
        identity.answers.liveCode[session] = signedAs("com.mervadon.zolvat.mcp");
    }
    auto server = makeServer();
    ASSERT_TRUE(server->start());
    auto health = [&](const UUID& client) {
        return send(ZolvatMCPBridgeRequestFactory::makeRequest(client, clock.now(), {ZolvatMCPBridgeOperation::Health{}}));
    };
    const ServerResult healthy{ServerResult::Healthy{}};

    // The flooder's first session fills the memory but for one place, with clients side by side.
    identity.answers.token->pid = firstSession;
    const std::size_t clients = MCPBridgeHealthResponder::maximumRememberedRequests / ZolvatMCPBridgeAdmission::replayMemoryCapacity;
    std::vector<std::size_t> answered(clients, 0);
    std::vector<std::thread> filling;
    for (std::size_t i = 0; i < clients; ++i) {
        filling.emplace_back([&, i] {
            const UUID client = UUID::random();
            for (std::size_t call = 0; call + (i == 0) < ZolvatMCPBridgeAdmission::replayMemoryCapacity; ++call) {
                auto response = health(client);
                answered[i] += response && response->result == healthy;
            }
        });
    }
    for (auto& thread : filling) thread.join();
    ASSERT_EQ(std::accumulate(answered.begin(), answered.end(), std::size_t{0}),
              MCPBridgeHealthResponder::maximumRememberedRequests - 1);

    struct Row {
        const char* name;
        pid_t session;
        ServerResult expected;
    };
    const std::vector<Row> rows = {
        {"a session of another agent", steadySession.pid(), healthy},
        {"another client of the flooder's first session", firstSession, {ServerResult::Refused{ZolvatMCPBridgeRefusal::busy}}},
        {"the flooder's second session", secondSession, {ServerResult::Refused{ZolvatMCPBridgeRefusal::busy}}},
    };
    for (const auto& row : rows) {
        identity.answers.token->pid = row.session;
        auto response = health(UUID::random());
        ASSERT_TRUE(response) << row.name;
        EXPECT_EQ(response->result, row.expected) << row.name;
    }
    for (pid_t session : {firstSession, secondSession}) ::kill(session, SIGKILL);
}

TEST_F(MCPBridgeServerTests, OneInstanceServesTheSocketUntilItStops) {
    auto first = makeServer();
    ASSERT_TRUE(first->start());
    EXPECT_TRUE(first->start());
    EXPECT_TRUE(fs::is_socket(socket()));

    auto second = makeServer();
    EXPECT_FALSE(second->start());
    EXPECT_TRUE(fs::is_socket(socket()));
    auto health = exchange(request({ZolvatMCPBridgeOperation::Health{}}));
    ASSERT_TRUE(health);
    EXPECT_EQ(health->serverInstanceID, first->serverInstanceID());

    first->stop();
    first->stop();
    EXPECT_FALSE(fs::exists(socket()));

    // A new server object (a relaunched application) answers with a new identity.
    ASSERT_TRUE(second->start());
    auto relaunched = exchange(request({ZolvatMCPBridgeOperation::Health{}}));
    ASSERT_TRUE(relaunched);
    EXPECT_EQ(relaunched->serverInstanceID, second->serverInstanceID());
    EXPECT_NE(second->serverInstanceID(), first->serverInstanceID());

    MCPBridgeServer homeless([](const ServerAdmitted&) { return ServerResult{ServerResult::Healthy{}}; },
                             MCPBridgeServerEnvironment{loop, clock, identity, kTool, support / "missing" / "deeper"});
    EXPECT_FALSE(homeless.start());
}

TEST_F(MCPBridgeServerTests, StoppingAnswersTheConnectionInProgressWithoutTheMainThread) {
    auto server = makeServer();
    ASSERT_TRUE(server->start());
    std::future<void> examined = identity.peerExamined.get_future();

    std::optional<ZolvatMCPBridgeResponse> response;
    auto sent = request(readOperation(ZolvatMCPTool::status));
    std::promise<void> written;
    std::thread client([&] {
        Files::FileDescriptor connection;
        try {
            connection = Files::FileDescriptor(ZolvatMCPUnixConnector::connect(socket()));
            ZolvatMCPUnixSocketConnection::writeRequest(sent, connection.get());
        } catch (const std::exception&) {
        }
        written.set_value();
        try {
            response = ZolvatMCPUnixSocketConnection::readResponse(connection.get());
        } catch (const std::exception&) {
        }
    });
    // The main thread is busy stopping the server; the call it never began is given up. (A
    // request still to come when the server stops is not waited for.)
    examined.wait();
    written.get_future().wait();
    server->stop();
    client.join();

    ASSERT_TRUE(response);
    EXPECT_EQ(response->result, ServerResult{ServerResult::Refused{ZolvatMCPBridgeRefusal::unavailable}});
    EXPECT_FALSE(fs::exists(socket()));
    // The abandoned call stays unanswered by the provider when the loop gets to it.
    loop.runUntilIdle();
    EXPECT_TRUE(operations.empty());
}

TEST(MCPBridgeServerLayoutTests, TheExpectedToolIsInTheBundlesResources) {
    EXPECT_EQ(MCPBridgeServer::embeddedToolExecutable("/Applications/Zolvat.app"),
              fs::path("/Applications/Zolvat.app/Contents/Resources/zolvat-mcp"));
}

}  // namespace
}  // namespace zolvat
