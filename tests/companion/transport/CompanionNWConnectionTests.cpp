/*
 * Drives a companion connection over an in-memory pair of network ends and a manual clock, so time
 * limits can be stepped exactly. An operation gets a completion that fills an Outcome; the test
 * then runs the loop or advances the clock and looks at what the Outcome holds. The encrypted
 * writer tests reuse this fixture and add a session with its grants and key. The last test uses
 * real Linux sockets on the loopback address and a loop that runs until the answer arrives.
 */
#include "companion/transport/CompanionNWConnection.hpp"

#include <gtest/gtest.h>

#include "platform/linux/LinuxTCPNetwork.hpp"
#include "tests/companion/CompanionTestSession.hpp"
#include "tests/support/InMemoryNetworkConnection.hpp"
#include "tests/support/ThrownCase.hpp"

namespace zolvat {
namespace {

using testing::InMemoryNetworkConnection;
using ConnectionCase = ZolvatCompanionConnectionError::Case;
using ConnectionWire = ZolvatCompanionWireMessage;

// What an operation completed with, once the loop has run.
struct Outcome {
    // Tells an operation still waiting from one that succeeded, since the error is null in both.
    bool completed = false;
    std::exception_ptr error;
    std::optional<ConnectionWire> message;
    Bytes bytes;

    std::optional<ConnectionCase> connectionFailure() const {
        return testing::capturedCase<ZolvatCompanionConnectionError>(error);
    }
    template <class E>
    bool failedWith() const {
        // Rethrowing a null exception pointer is undefined, so success has to be answered before
        // the try.
        if (!error) return false;
        try {
            // The type inside an exception pointer can be tested only by throwing it again. The
            // handler also matches types derived from E; anything else is swallowed and answered
            // with false.
            std::rethrow_exception(error);
        } catch (const E&) {
            return true;
        } catch (...) {
        }
        return false;
    }
};

ConnectionWire connectionRefusal(std::string text) { return {ConnectionWire::Refusal{std::move(text)}}; }

class CompanionNWConnectionTests : public ::testing::Test {
protected:
    // Must stay above the loop, which is constructed from it: members are built in the order of
    // declaration.
    ManualClock clock;
    MainLoop loop{clock};
    std::shared_ptr<InMemoryNetworkConnection> local;
    std::shared_ptr<InMemoryNetworkConnection> peer;
    std::shared_ptr<ZolvatCompanionConnection> connection;

    CompanionNWConnectionTests() {
        // The connection under test sits on local. Tests play the remote side by handing bytes to
        // local directly or by ending the stream at peer.
        std::tie(local, peer) = InMemoryNetworkConnection::makePair();
        connection = ZolvatCompanionConnection::make(local, loop);
    }

    // The completion keeps a reference, so the Outcome has to outlive the operation, even when it
    // ends much later than the call.
    ZolvatCompanionConnection::Completion into(Outcome& outcome) {
        return [&outcome](std::exception_ptr error) {
            outcome.completed = true;
            outcome.error = error;
        };
    }
    // Runs only work that is ready now. The clock does not move, so this helper suits starts that
    // finish without waiting for a time limit.
    Outcome start() {
        Outcome outcome;
        connection->start(into(outcome));
        loop.runUntilIdle();
        return outcome;
    }
    // The receive may still be pending on return and complete when bytes arrive or time passes, so
    // the caller owns the Outcome.
    void receiveInto(Outcome& outcome) {
        connection->receiveMessage([&outcome](std::optional<ConnectionWire> message, std::exception_ptr error) {
            outcome.completed = true;
            outcome.message = std::move(message);
            outcome.error = error;
        });
        loop.runUntilIdle();
    }
    // For receives that complete at once.
    Outcome receive() {
        Outcome outcome;
        receiveInto(outcome);
        EXPECT_TRUE(outcome.completed);
        return outcome;
    }
};

TEST_F(CompanionNWConnectionTests, StartOutcomes) {
    auto ready = start();
    EXPECT_TRUE(ready.completed);
    EXPECT_FALSE(ready.error);
    EXPECT_TRUE(start().completed);  // the second start returns at once

    struct Row {
        InMemoryNetworkConnection::StartBehaviour behaviour;
        ConnectionCase expected;
    };
    for (auto row : {Row{InMemoryNetworkConnection::StartBehaviour::fail, ConnectionCase::failed},
                     Row{InMemoryNetworkConnection::StartBehaviour::cancel, ConnectionCase::cancelled}}) {
        auto [end, other] = InMemoryNetworkConnection::makePair();
        end->startBehaviour = row.behaviour;
        connection = ZolvatCompanionConnection::make(end, loop);
        auto outcome = start();
        EXPECT_EQ(outcome.connectionFailure(), row.expected);
        if (row.expected == ConnectionCase::failed) {
            // The case alone would not show that the cause is kept, so the error is thrown again
            // to read its description.
            try {
                std::rethrow_exception(outcome.error);
            } catch (const ZolvatCompanionConnectionError& error) {
                EXPECT_EQ(error.description(), "The network is down.");
            }
        }
        // Only the first start reports how the connection came up; a later one completes without
        // an error.
        EXPECT_FALSE(start().error);  // also after a failed first start
    }
}

TEST_F(CompanionNWConnectionTests, StartThatStaysWaitingTimesOutAndCancels) {
    local->startBehaviour = InMemoryNetworkConnection::StartBehaviour::stayWaiting;
    // Not the start helper, because this completion arrives long after that helper would have
    // returned.
    Outcome outcome;
    connection->start(into(outcome));
    // The limit for starting is 15 s: still pending at 14.9 s, ended at 14.9 + 0.2 = 15.1 s.
    loop.advance(14.9);
    EXPECT_FALSE(outcome.completed);
    EXPECT_TRUE(start().completed);  // a second start while the first one waits
    loop.advance(0.2);
    EXPECT_EQ(outcome.connectionFailure(), ConnectionCase::timedOut);
    EXPECT_TRUE(local->isCancelled());  // its cancelled state afterwards changes nothing
}

TEST_F(CompanionNWConnectionTests, BatchesAreOneWriteOfOneToSixteenFrames) {
    start();
    // The counts just outside the range of 1 to 16. Both are refused before the loop runs, and
    // nothing reaches the network.
    for (std::size_t count : {0u, 17u}) {
        Outcome outcome;
        connection->send(std::vector<ConnectionWire>(count, connectionRefusal("x")), into(outcome));
        EXPECT_EQ(outcome.connectionFailure(), ConnectionCase::truncated);
    }
    EXPECT_TRUE(local->writes().empty());

    std::vector<ConnectionWire> batch;
    Bytes expected;
    for (int i = 0; i < 16; ++i) {
        // Each text differs, so a change of order in the joined bytes would show.
        batch.push_back(connectionRefusal("message " + std::to_string(i)));
        Bytes frame = ZolvatCompanionWireCodec::encodeFrame(batch.back());
        expected.insert(expected.end(), frame.begin(), frame.end());
    }
    Outcome sent;
    connection->send(batch, into(sent));
    loop.runUntilIdle();
    EXPECT_TRUE(sent.completed);
    EXPECT_FALSE(sent.error);
    // The frames of a batch follow one another in a single write, with nothing between them.
    ASSERT_EQ(local->writes().size(), 1u);
    EXPECT_EQ(local->writes()[0], expected);
}

TEST_F(CompanionNWConnectionTests, ReceiveReadsExactlyOneFrame) {
    start();
    Bytes first = ZolvatCompanionWireCodec::encodeFrame(connectionRefusal("first"));
    Bytes second = ZolvatCompanionWireCodec::encodeFrame(connectionRefusal("second"));
    Bytes both = first;
    both.insert(both.end(), second.begin(), second.end());
    // Dribbled in three pieces, the second frame glued to the first.
    local->deliver(Bytes(both.begin(), both.begin() + 2));
    Outcome outcome;
    receiveInto(outcome);
    // Two bytes are only half a length prefix, so the receive has to keep waiting.
    EXPECT_FALSE(outcome.completed);
    // This piece completes the first frame and brings the whole second one. The pending receive
    // must take just its own frame and leave the rest for the next receive.
    local->deliver(Bytes(both.begin() + 2, both.end()));
    loop.runUntilIdle();
    EXPECT_EQ(outcome.message, connectionRefusal("first"));
    EXPECT_EQ(receive().message, connectionRefusal("second"));
}

TEST_F(CompanionNWConnectionTests, ReceiveFailures) {
    start();
    peer->finishStream();
    EXPECT_EQ(receive().connectionFailure(), ConnectionCase::closed);

    auto [end, other] = InMemoryNetworkConnection::makePair();
    connection = ZolvatCompanionConnection::make(end, loop);
    start();
    // Three bytes are less than a prefix. A stream that ends there is reported as closed, the same
    // as one that ends before any byte.
    end->deliver(Bytes{0, 0, 0});
    other->finishStream();
    EXPECT_EQ(receive().connectionFailure(), ConnectionCase::closed);

    std::tie(end, other) = InMemoryNetworkConnection::makePair();
    connection = ZolvatCompanionConnection::make(end, loop);
    start();
    end->deliver(Bytes{0, 1, 0x11, 0x70, '{'});  // 70,000 bytes declared
    auto oversized = receive();
    ASSERT_TRUE(oversized.failedWith<ZolvatCompanionWireError>());
    // No read is left outstanding, so the declared length was refused without asking for the body.
    EXPECT_EQ(end->pendingReceiveCount(), 0u);

    Outcome empty;
    // Zero bytes complete inside the call, with no turn of the loop, and ask the network for
    // nothing.
    connection->receiveExactly(0, [&](Bytes bytes, std::exception_ptr error) {
        empty.completed = true;
        empty.bytes = std::move(bytes);
        empty.error = error;
    });
    EXPECT_TRUE(empty.completed);
    EXPECT_TRUE(empty.bytes.empty());
    EXPECT_EQ(end->pendingReceiveCount(), 0u);
}

TEST_F(CompanionNWConnectionTests, QuietPeerWaitsButAStartedFrameHasFifteenSeconds) {
    start();
    Outcome outcome;
    receiveInto(outcome);
    // An hour of silence is allowed, because the 15 s limit starts only with the first bytes of a
    // frame.
    loop.advance(3600);
    EXPECT_FALSE(outcome.completed);
    EXPECT_FALSE(local->isCancelled());

    // The prefix and one byte of the body, then a byte every 14 s: the frame as a whole times out.
    Bytes frame = ZolvatCompanionWireCodec::encodeFrame(connectionRefusal("late"));
    local->deliver(Bytes(frame.begin(), frame.begin() + 5));
    // If each byte restarted the limit, the one arriving at 14 s would carry the receive on to 29
    // s. It ends between 14.9 and 15.1 s after the first bytes instead.
    loop.advance(14);
    local->deliver(Bytes(frame.begin() + 5, frame.begin() + 6));
    loop.advance(0.9);
    EXPECT_FALSE(outcome.completed);
    loop.advance(0.2);
    EXPECT_EQ(outcome.connectionFailure(), ConnectionCase::timedOut);
    EXPECT_TRUE(local->isCancelled());
}

TEST_F(CompanionNWConnectionTests, DeadlineBoundsTheWaitsThatBeginUnderIt) {
    start();
    // The deadline is in seconds from now: the receive is pending at 9.9 s and has timed out at
    // 10.1 s, although no byte arrived to start a frame limit.
    connection->setDeadline(10);
    Outcome silent;
    receiveInto(silent);
    loop.advance(9.9);
    EXPECT_FALSE(silent.completed);
    loop.advance(0.2);
    EXPECT_EQ(silent.connectionFailure(), ConnectionCase::timedOut);
    EXPECT_TRUE(local->isCancelled());

    // A frame begun under the deadline ends with it, before its own 15 s.
    auto [end, other] = InMemoryNetworkConnection::makePair();
    connection = ZolvatCompanionConnection::make(end, loop);
    start();
    connection->setDeadline(10);
    Outcome slow;
    receiveInto(slow);
    // The frame begins at 8 s, so its own limit would run to 23 s. The deadline at 10 s comes
    // first, and 8 + 2.1 is just past it.
    loop.advance(8);
    end->deliver(Bytes{0, 0});
    loop.advance(2.1);
    EXPECT_EQ(slow.connectionFailure(), ConnectionCase::timedOut);

    // Lifted, it bounds nothing that begins afterwards.
    std::tie(end, other) = InMemoryNetworkConnection::makePair();
    connection = ZolvatCompanionConnection::make(end, loop);
    start();
    connection->setDeadline(10);
    connection->clearDeadline();
    Outcome quiet;
    receiveInto(quiet);
    loop.advance(60);
    EXPECT_FALSE(quiet.completed);
    EXPECT_FALSE(end->isCancelled());
    // Cancelling from this side ends the pending receive with the failed case, not the cancelled
    // one.
    connection->cancel();
    loop.runUntilIdle();
    EXPECT_EQ(quiet.connectionFailure(), ConnectionCase::failed);
}

class CompanionEncryptedWriterTests : public CompanionNWConnectionTests {
protected:
    testing::CompanionTestSession s;
    std::int64_t now = testing::CompanionTestSession::start + 1000;
};

TEST_F(CompanionEncryptedWriterTests, BatchSealsConsecutivePacketsInOneWrite) {
    start();
    // The closing 1 is the sequence number that the first packet takes, as the checks below show.
    ZolvatCompanionEncryptedWriter writer(connection, {s.sessionID, s.mac.id, s.phone.id, s.phoneGrant, s.key, 1});
    ZolvatCompanionMessage notify{ZolvatCompanionMessage::RequestNotification{UUID::random(), UUID::random()}};
    Outcome sent;
    writer.send({notify, notify}, now, into(sent));
    loop.runUntilIdle();
    ASSERT_TRUE(sent.completed);
    EXPECT_FALSE(sent.error);
    ASSERT_EQ(local->writes().size(), 1u);

    // Reading at the other end splits the single write back into its two frames, one for each
    // receive.
    auto peerConnection = ZolvatCompanionConnection::make(peer, loop);
    std::vector<ZolvatCompanionEncryptedPacket> packets;
    for (int i = 0; i < 2; ++i) {
        peerConnection->receiveMessage([&](std::optional<ConnectionWire> message, std::exception_ptr) {
            packets.push_back(std::get<ZolvatCompanionEncryptedPacket>(message->value));
        });
        loop.runUntilIdle();
    }
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].sequence, 1u);
    EXPECT_EQ(packets[1].sequence, 2u);
    for (const auto& packet : packets) {
        // Both packets carry the one time passed to send and expire 30 s after it.
        EXPECT_EQ(packet.issuedAtMilliseconds, now);
        EXPECT_EQ(packet.expiresAtMilliseconds, now + 30000);
    }
}

TEST_F(CompanionEncryptedWriterTests, RefusedMessageUsesUpEarlierSequencesAndSendsNothing) {
    start();
    ZolvatCompanionEncryptedWriter writer(connection, {s.sessionID, s.mac.id, s.phone.id, s.phoneGrant, s.key, 1});
    ZolvatCompanionMessage notify{ZolvatCompanionMessage::RequestNotification{UUID::random(), UUID::random()}};
    Outcome refused;
    // The first message is sealed and takes sequence 1, then the second is refused. Sealing the
    // whole batch comes before writing, so nothing is sent, but the number is not given back and
    // the next one is 2.
    writer.send({notify, testing::displayWakeRequest()}, now, into(refused));
    EXPECT_TRUE(refused.failedWith<ZolvatCompanionCryptoError>());
    EXPECT_EQ(writer.channel().nextSequence(), 2u);
    EXPECT_TRUE(local->writes().empty());
}

// The Linux connection and listener carry a frame each way over loopback.
TEST(CompanionLinuxTCPTests, FramesCrossALoopbackConnection) {
    // Made without a manual clock, since real sockets need real time to pass.
    MainLoop loop;
    platform::LinuxTCPListener listener({"Test Mac", "_zolvat._tcp"}, "127.0.0.1");
    std::shared_ptr<ZolvatCompanionConnection> server;
    std::shared_ptr<platform::NetworkConnection> serverEnd;
    std::optional<ConnectionWire> received;
    listener.setNewConnectionHandler([&](std::shared_ptr<platform::NetworkConnection> accepted) {
        // Moves the set-up of the accepted connection onto the loop. The pointer is captured by
        // value, which keeps the connection alive until the posted work runs.
        loop.post([&, accepted] {
            serverEnd = accepted;
            server = ZolvatCompanionConnection::make(accepted, loop);
            server->start([&](std::exception_ptr error) {
                ASSERT_FALSE(error);
                server->receiveMessage([&](std::optional<ConnectionWire> message, std::exception_ptr error) {
                    EXPECT_FALSE(error);
                    received = message;
                    server->send(connectionRefusal("Pairing rejected on the Mac."), [](std::exception_ptr) {});
                });
            });
        });
    });
    // The listener has to start first, because the client connects to the port it reports.
    listener.start();
    ASSERT_TRUE(listener.port());
    auto clientEnd = platform::LinuxTCPConnection::connecting("127.0.0.1", *listener.port());
    auto client = ZolvatCompanionConnection::make(clientEnd, loop);
    std::optional<ConnectionWire> answer;
    client->start([&](std::exception_ptr error) {
        ASSERT_FALSE(error);
        // The receive is queued without waiting for the send to complete. The answer to it is what
        // stops the loop.
        client->send(connectionRefusal("hello"), [](std::exception_ptr error) { EXPECT_FALSE(error); });
        client->receiveMessage([&](std::optional<ConnectionWire> message, std::exception_ptr error) {
            EXPECT_FALSE(error);
            answer = message;
            loop.stop();
        });
    });
    // Ends the run after 10 s if a frame goes missing, so the expectations below fail on an empty
    // value instead of the test hanging.
    auto guard = loop.scheduleTimer(Seconds(10), TimerRepeat::once, [&] { loop.stop(); });
    loop.run();
    EXPECT_EQ(received, connectionRefusal("hello"));
    EXPECT_EQ(answer, connectionRefusal("Pairing rejected on the Mac."));
    // The loop goes before the connections' threads have finished: nothing may report to it.
    clientEnd->setStateUpdateHandler(nullptr);
    // Remains null when no connection was accepted before the loop stopped.
    if (serverEnd) serverEnd->setStateUpdateHandler(nullptr);
    client->cancel();
    if (server) server->cancel();
    listener.cancel();
}

}  // namespace
}  // namespace zolvat
