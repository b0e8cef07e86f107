/*
 * Exercises the request transport on a simulated loop with fake sessions, then the socket
 * connector and the peer check beneath it. A send pins the helper's code, opens a session and
 * delivers a single result, a reply envelope or an exception, after which the session is
 * cancelled. The connector tests use a real Unix socket and wait on promises, while the placement
 * test calls the peer check directly without a connection.
 */
#include "app/hardware/HardwareHelperTransport.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <future>
#include <thread>

#include "core/helper/HardwareHelperProtocolValidator.hpp"
#include "core/helper/ServiceSocket.hpp"
#include "core/mcp/ZolvatMCPUnixListener.hpp"
#include "tests/app/hardware/HardwareHelperFixtures.hpp"

namespace zolvat {
namespace {

using testing::HardwareSuiteFixture;
using TransportCase = HardwareHelperTransportError::Case;

struct TransportTest : ::testing::Test {
    HardwareSuiteFixture suite;
    HardwareHelperTransport transport{suite.loop, suite.connector, suite.codeIdentity, suite.helperExecutable()};
    std::vector<HardwareHelperTransport::Result> results;

    void send(HardwareHelperRequest request) {
        // Results are stored in order of completion, so a request with a short deadline can
        // precede one sent before it.
        transport.send(request, [this](HardwareHelperTransport::Result result) { results.push_back(std::move(result)); });
    }
    // The newest session; a send that finds its helper opens it within the call, so tests can use
    // it right after sending.
    testing::FakePrivilegedServiceSession& session() { return *suite.connector.sessions.back(); }

    // Rethrows the stored failure to recover its type. A reply in that place, a missing index or
    // an exception of another type escapes as an exception and fails the test instead of returning
    // something.
    template <class E>
    E error(std::size_t index = 0) {
        try {
            std::rethrow_exception(std::get<std::exception_ptr>(results.at(index)));
        } catch (const E& thrown) {
            return thrown;
        }
    }
};

TEST_F(TransportTest, DeadlineDependsOnTheRequestAndLateRepliesAreDropped) {
    suite.connector.answer = nullptr;
    send(HardwareHelperRequest::health);
    send(HardwareHelperRequest::capabilities);
    suite.loop.advance(2.5);
    // At 2.5 s the health request has already timed out while the capabilities request is still
    // waiting, so of these two replies only the second counts.
    for (auto& opened : suite.connector.sessions) opened->reply(*suite.releaseAnswer(*opened->request));
    suite.loop.runUntilIdle();
    suite.loop.advance(5);

    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(error<HardwareHelperTransportError>(0).kind(), TransportCase::timedOut);
    EXPECT_EQ(error<HardwareHelperTransportError>(0).localizedDescription(), "The helper did not respond in time.");
    const auto& reply = std::get<HardwareHelperResponseEnvelope>(results[1]);
    EXPECT_TRUE(reply.response.as<HardwareHelperResponse::Capabilities>());
    EXPECT_EQ(reply.requestID, suite.connector.sessions[1]->request->requestID);
}

TEST_F(TransportTest, AReplyAndTheTimeoutTogetherCompleteOnce) {
    suite.connector.answer = nullptr;
    send(HardwareHelperRequest::health);
    suite.loop.advance(1.999);
    // The reply is handed over 1 ms before the 2 s health deadline and the loop then moves exactly
    // onto it, so both compete to complete the request. The further 3 s would show a second
    // completion.
    session().reply(*suite.releaseAnswer(*session().request));
    suite.loop.advance(0.001);
    suite.loop.advance(3);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<HardwareHelperResponseEnvelope>(results[0]));
}

TEST_F(TransportTest, RejectionsBecomeProtocolRejectedOnlyAfterTheResponseCheck) {
    suite.connector.answer = nullptr;
    send(HardwareHelperRequest::health);
    // This rejection carries a random request ID. The mismatch is found before the rejection is
    // acted on, so its code does not reach the caller; the two later rejections carry the right ID
    // and do get through.
    session().reply(HardwareHelperResponse::rejected(HardwareHelperRejectionCode::replayedRequest), std::nullopt,
                    UUID::random());
    send(HardwareHelperRequest::health);
    session().reply(HardwareHelperResponse::rejected(HardwareHelperRejectionCode::requestExpired));
    send(HardwareHelperRequest::health);
    session().reply(HardwareHelperResponse::rejected(HardwareHelperRejectionCode::requestFromFuture));
    suite.loop.runUntilIdle();

    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(error<HardwareHelperValidationError>(0).kind(), HardwareHelperValidationError::Case::requestMismatch);
    EXPECT_EQ(error<HardwareHelperTransportError>(1), HardwareHelperTransportError::protocolRejected(
                                                          HardwareHelperRejectionCode::requestExpired));
    // Expired and future requests have different codes but share one text.
    for (std::size_t index : {1u, 2u}) {
        EXPECT_EQ(error<HardwareHelperTransportError>(index).localizedDescription(),
                  "The helper rejected a request outside its freshness window.");
    }
}

TEST_F(TransportTest, AReplyOfAnotherKindFailsTheResponseCheck) {
    // A well-formed answer, yet of the health kind for a capabilities request.
    suite.connector.answer = [](const HardwareHelperRequestEnvelope&) {
        return HardwareHelperResponse::health(9, "19", UUID::random());
    };
    send(HardwareHelperRequest::capabilities);
    suite.loop.runUntilIdle();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(error<HardwareHelperValidationError>().kind(), HardwareHelperValidationError::Case::unexpectedResponse);
}

TEST_F(TransportTest, AMissingHelperIsRefusedBeforeAnySession) {
    std::filesystem::remove(suite.helperExecutable());
    // Without the file and its recorded signature there is no code to pin the peer to, and the
    // send has to end before it asks the connector for anything.
    suite.codeIdentity.staticCode.clear();
    send(HardwareHelperRequest::health);
    EXPECT_TRUE(results.empty());  // never inside the call
    suite.loop.runUntilIdle();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(error<HardwareHelperTransportError>().kind(), TransportCase::peerPinUnavailable);
    EXPECT_TRUE(suite.connector.sessions.empty());
}

TEST_F(TransportTest, EverySessionIsCancelledOnceWhateverTheOutcome) {
    send(HardwareHelperRequest::health);  // answered
    suite.connector.answer = nullptr;
    send(HardwareHelperRequest::health);  // times out
    suite.connector.answer = [](const HardwareHelperRequestEnvelope&) { return std::nullopt; };
    send(HardwareHelperRequest::guardianHealth);  // answered late
    suite.loop.advance(2.5);
    // The session here is that of the guardian request, the last one opened; the health request
    // before it has passed its 2 s deadline.
    session().reply(*suite.releaseAnswer(*session().request));
    suite.loop.advance(5);

    ASSERT_EQ(results.size(), 3u);
    for (const auto& opened : suite.connector.sessions) {
        // Comparing the whole list checks the reason and also that no second cancellation
        // followed.
        EXPECT_EQ(opened->cancellations, std::vector<std::string>{"Zolvat request complete"});
    }
    EXPECT_EQ(suite.connector.serviceNames.front(), "group.com.mervadon.zolvat.hardware-helper");
    EXPECT_EQ(suite.connector.requirements.front().signingIdentifier, "com.mervadon.zolvat.hardware-helper");
    // The bundle's helper gives the code; the root helper is vouched for by root's installed copy.
    EXPECT_EQ(suite.connector.requirements.front().executable,
              "/usr/local/libexec/zolvat/Zolvat.app/Contents/Resources/ZolvatHardwareHelper");
}

TEST_F(TransportTest, ASendThatFailsAtOnceDeliversItsErrorAndCancels) {
    struct RefusingConnector final : PrivilegedServiceConnector {
        // Shared with the transport so that the cancellations can still be read after the request
        // has ended.
        std::shared_ptr<testing::FakePrivilegedServiceSession> session = std::make_shared<testing::FakePrivilegedServiceSession>();
        std::shared_ptr<PrivilegedServiceSession> open(std::string_view, const XPCPeerRequirement&) override {
            session->failSend = true;
            return session;
        }
    } refusing;
    HardwareHelperTransport refusingTransport{suite.loop, refusing, suite.codeIdentity, suite.helperExecutable()};
    refusingTransport.send(HardwareHelperRequest::health,
                           [this](HardwareHelperTransport::Result result) { results.push_back(std::move(result)); });
    // Waiting beyond the 2 s deadline shows that the failed send left no timeout behind to deliver
    // a second result.
    suite.loop.advance(3);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(std::string(error<std::runtime_error>().what()), "send refused");
    EXPECT_EQ(refusing.session->cancellations.size(), 1u);
}

// The real socket: the reply comes from a server of the helper's signature, and from nobody else.
TEST(UnixPrivilegedServiceConnectorTest, ExchangesOneFramedMessageWithASignedPeerOnly) {
    testing::TemporaryDirectory folder;
    testing::FakeCodeIdentityService identity;
    identity.token = platform::PeerAuditToken{4242, 0, 0, 1};
    // The token names process 4242, so this entry decides who the peer is; changing it later
    // changes the peer without a new server.
    identity.liveCode[4242] = testing::signingInformation("com.mervadon.zolvat.hardware-helper");
    identity.staticCode["/app/Zolvat"] = testing::signingInformation("com.mervadon.zolvat");
    const XPCPeerRequirement requirement{"com.mervadon.zolvat.hardware-helper", Bytes(32, 0xab), {}};

    // The listener exists before the server thread and the first connection, so a client finds the
    // socket even if accept has not been reached yet.
    ZolvatMCPUnixListener listener(folder / "service");
    // The refused client hangs up at once, so the test may close the listener before the server's
    // second accept: a closed listener ends the server.
    std::thread server([&] {
        for (int round = 0; round < 2; ++round) {
            int descriptor = -1;
            try {
                descriptor = listener.accept();
            } catch (const ZolvatMCPUnixSocketEndpointError&) {
                return;
            }
            // If the client has hung up without a message, the read yields nothing and the
            // descriptor is only closed.
            if (auto message = ServiceSocket::readMessage(descriptor)) ServiceSocket::writeMessage(descriptor, "re:" + *message);
            ::close(descriptor);
        }
    });

    UnixPrivilegedServiceConnector connector(folder.path(), identity, "/app/Zolvat");
    auto exchange = [&] {
        std::promise<PrivilegedServiceReply> promise;
        auto session = connector.open("service", requirement);
        // The promise lives in this frame and the callback refers to it, so the frame must wait
        // for the reply before it returns.
        session->send("ping", [&](PrivilegedServiceReply reply) { promise.set_value(std::move(reply)); });
        auto reply = promise.get_future().get();
        session->cancel("done");
        return reply;
    };
    auto answered = exchange();
    ASSERT_TRUE(std::holds_alternative<std::string>(answered));
    EXPECT_EQ(std::get<std::string>(answered), "re:ping");

    identity.liveCode[4242] = testing::signingInformation("com.mervadon.zolvat.fan-guardian");
    auto refused = exchange();
    ASSERT_TRUE(std::holds_alternative<std::exception_ptr>(refused));
    EXPECT_THROW(std::rethrow_exception(std::get<std::exception_ptr>(refused)), PrivilegedServicePeerError);
    // Closing first releases a server still blocked in accept; joining first could wait forever.
    listener.close();
    server.join();
}

// A service that is not there, or not listening yet, is said in words a person reads.
TEST(UnixPrivilegedServiceConnectorTest, AServiceThatDoesNotListenIsSaidInWords) {
    testing::TemporaryDirectory folder;
    testing::FakeCodeIdentityService identity;
    UnixPrivilegedServiceConnector connector(folder.path(), identity, "/app/Zolvat");
    const auto socket = folder / "service";
    // A socket file its daemon left behind when it stopped.
    const auto address = ZolvatMCPUnixSocketAddress::make(socket);
    const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // Binding creates the socket file and closing the descriptor does not remove it, so a file
    // remains with nobody listening: a connection is refused rather than not found.
    ASSERT_EQ(::bind(stale, reinterpret_cast<const sockaddr*>(&address.address), address.length), 0);
    ::close(stale);
    // The order matters: the first row needs the leftover file and the second removes it.
    const struct {
        std::function<void()> arrange;
        std::string text;
    } rows[] = {
        {[] {}, "The service is not running: nothing listens on its socket " + socket.string() + "."},
        {[&] { std::filesystem::remove(socket); }, "The service is not running: its socket " + socket.string() + " does not exist."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        row.arrange();
        std::promise<PrivilegedServiceReply> promise;
        auto session = connector.open("service", {"com.mervadon.zolvat.hardware-helper", Bytes(32, 0xab), {}});
        session->send("ping", [&](PrivilegedServiceReply reply) { promise.set_value(std::move(reply)); });
        auto reply = promise.get_future().get();
        session->cancel("done");
        ASSERT_TRUE(std::holds_alternative<std::exception_ptr>(reply));
        EXPECT_EQ(hardwareHelperErrorText(std::get<std::exception_ptr>(reply)), row.text);
    }
}

// The user's application cannot look into the root helper's process: only then, and only for a
// root peer, is the helper judged by its socket's folder and its unit's executable.
TEST(UnixPrivilegedServiceConnectorTest, ARootPeerItCannotExamineIsJudgedByItsPlacement) {
    const std::filesystem::path socket = "/run/zolvat/helper";
    const std::filesystem::path helper = "/app/Contents/Resources/ZolvatHardwareHelper";
    const XPCPeerRequirement requirement{"com.mervadon.zolvat.hardware-helper", Bytes(32, 0xab), helper};
    using TransportCase = platform::CodeIdentityError::Case;
    // One peer and the verdict expected for it. The last field tells whether the placement was
    // consulted at all, which the verdict alone cannot show.
    struct Row {
        const char* name;
        std::uint32_t peerUser;
        std::optional<TransportCase> live;  // none: the live check answers
        std::optional<std::filesystem::path> connectedTo;
        bool admitted;
        bool judgedByPlacement;
    };
    const std::vector<Row> rows = {
        {"root, unreadable", 0, TransportCase::codeUnavailable, socket, true, true},
        {"root, readable", 0, std::nullopt, socket, true, false},
        {"root, altered code", 0, TransportCase::codeInvalid, socket, false, false},
        {"another user, unreadable", 501, TransportCase::codeUnavailable, socket, false, false},
        {"root, no socket path", 0, TransportCase::codeUnavailable, std::nullopt, false, false},
    };
    for (const auto& row : rows) {
        testing::FakeCodeIdentityService identity;
        identity.token = platform::PeerAuditToken{4242, row.peerUser, 0, 1};
        if (row.live) {
            identity.liveCode[4242] = *row.live;
        } else {
            identity.liveCode[4242] = testing::signingInformation("com.mervadon.zolvat.hardware-helper");
        }
        // The placement would approve the helper in every row, so a refusal shows that it was not
        // consulted. For root with unavailable code it is asked and admits; with invalid code the
        // live verdict stands.
        identity.rootService[socket] = testing::signingInformation("com.mervadon.zolvat.hardware-helper");
        identity.staticCode["/app/Zolvat"] = testing::signingInformation("com.mervadon.zolvat");
        bool admitted = true;
        try {
            checkPrivilegedServicePeer(identity, 3, requirement, "/app/Zolvat", row.connectedTo);
        } catch (const PrivilegedServicePeerError&) {
            admitted = false;
        }
        EXPECT_EQ(admitted, row.admitted) << row.name;
        // The fake logs a placement check with its socket and executable, so a matching entry
        // proves both paths were passed on.
        const bool judgedByPlacement =
            std::count(identity.calls.begin(), identity.calls.end(), "root " + socket.string() + " " + helper.string());
        EXPECT_EQ(judgedByPlacement, row.judgedByPlacement) << row.name;
    }
}

}  // namespace
}  // namespace zolvat
