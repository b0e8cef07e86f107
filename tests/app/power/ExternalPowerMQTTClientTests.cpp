/*
 * Runs the MQTT client over a scripted TLS connection. The tests play the broker: they complete
 * the client's outstanding receive with raw packets and compare what it sends with the packet
 * encoder's output. A session goes from connecting through authenticating and subscribing to
 * active. Time-outs and keep-alive follow a manual clock, but readings are admitted on another
 * thread, so settle() waits in real time. Measurements, activations and failures gather in the
 * fixture through the callbacks given to connect().
 */
#include "app/power/ExternalPowerMQTTClient.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/power/MQTT5PacketEncoder.hpp"
#include "tests/app/power/ScriptedTLSConnection.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat {
namespace {

using ClientState = ExternalPowerMQTTClientState;
using ClientReport = platform::NetworkConnectionStateKind;

Bytes packet(std::initializer_list<std::uint8_t> bytes) { return Bytes(bytes); }

const Bytes kClientConnAck = packet({0x20, 0x03, 0x00, 0x00, 0x00});
const Bytes kSubAckGranted = packet({0x90, 0x04, 0x00, 0x01, 0x00, 0x01});
const Bytes kPingResponse = packet({0xD0, 0x00});

// The identifier goes out with its high byte first: 258 becomes the bytes 1 and 2.
Bytes pubAck(std::uint16_t identifier, std::uint8_t reason = 0) {
    return packet({0x40, 0x03, static_cast<std::uint8_t>(identifier >> 8), static_cast<std::uint8_t>(identifier), reason});
}

// The watts are pasted into the JSON as they stand, so a caller can pass a negative number or a
// quoted text. The capture time is five seconds before the fixture's clock, which keeps the
// reading within the accepted age of 15 seconds unless a test moves the clock too far.
Bytes readingPacket(std::uint64_t sequence, std::uint16_t identifier, const std::string& watts = "12") {
    const std::string payload = R"({"schema":1,"message_id":"aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee","meter_id":"meter-1",)"
                                R"("sequence":")" + std::to_string(sequence) +
                                R"(","captured_at":"2027-01-01T00:00:00Z","watts":)" + watts + "}";
    return MQTT5PacketEncoder::publish("meters/meter-1", identifier, bytesFromString(payload), false, 30);
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// The topics are numbered from 0 behind the prefix, so a sent packet tells which call it belongs
// to and its place in that call.
std::vector<HomeAssistantPublishDocument> documents(int count, const std::string& prefix) {
    std::vector<HomeAssistantPublishDocument> out;
    for (int i = 0; i < count; ++i) out.push_back({prefix + "/" + std::to_string(i), bytesFromString("{}"), false, 90});
    return out;
}

class ExternalPowerMQTTClientTests : public ::testing::Test {
protected:
    ExternalPowerMQTTConfiguration configuration() const {
        // The keep-alive is 15 seconds; the probe test counts on its half, 7.5.
        return {"meter-link", "broker.local", 8883, "zolvat-mac", "user", {"meter-1", "meters/meter-1"},
                ExternalPowerMQTTMinimumTLSVersion::tls13, 15};
    }

    // Tests call this again on the same client to begin a new session. The collected measurements
    // and failures carry over, so they clear the failures in between.
    void connect(std::optional<ExternalPowerMQTTConfiguration> chosen = std::nullopt) {
        client.connect(
            chosen.value_or(configuration()), bytesFromString("secret"), std::nullopt, archive,
            [this](const QualifiedExternalPowerMeasurement& m) { measurements.push_back(m); },
            [this] { ++activations; }, [this](const std::string& message) { failures.push_back(message); });
    }
    // The log of the newest connection. A test that needs an earlier one keeps its reference
    // before it connects again.
    testing::ScriptedTLSConnection::Log& connection() { return network.last(); }
    void report(ClientReport state) {
        connection().report(state);
        loop.runUntilIdle();
    }
    void receive(const Bytes& bytes, bool end = false, std::optional<std::string> error = std::nullopt) {
        completeReceive(bytes, end, std::move(error));
        loop.runUntilIdle();
    }
    // Completes the outstanding receive without running the loop, through which an admission
    // comes back: what the client does at once can be looked at before that.
    void completeReceive(const Bytes& bytes, bool end = false, std::optional<std::string> error = std::nullopt) {
        auto& receives = connection().receives;
        ASSERT_EQ(receives.size(), 1u) << "exactly one receive is outstanding";
        // The completion is moved out and the list emptied first, since the client may ask for its
        // next receive while the completion runs. That request must remain in the list.
        auto completion = std::move(receives.front());
        receives.clear();
        completion(bytes, end, std::move(error));
    }
    void activate() {
        connect();
        report(ClientReport::ready);
        receive(kClientConnAck);
        receive(kSubAckGranted);
        ASSERT_EQ(client.state.value(), ClientState::active());
    }
    // Admissions run on the gate's own thread and come back through the loop.
    void settle() {
        // The client asks for the next receive once the admission is dealt with, so an outstanding
        // receive or a lost connection ends the wait. The five seconds are real time, because the
        // manual clock does not move the other thread.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (connection().receives.empty() && connection().connected() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            loop.runUntilIdle();
        }
    }
    const Bytes& lastSent() { return connection().sent.back(); }
    void expectFailed(const std::string& message) {
        EXPECT_EQ(client.state.value(), ClientState::failed(message));
        // The list must hold exactly this one message, so a failure reported twice, or one left
        // from an earlier session, does not pass.
        EXPECT_EQ(failures, std::vector<std::string>{message});
        EXPECT_TRUE(connection().cancelled);
    }

    ManualClock clock{*Date::fromISO8601("2027-01-01T00:00:05Z")};
    MainLoop loop{clock};
    testing::ScriptedTLSNetwork network;
    testing::TemporaryDirectory folder;
    // The folder Zolvat does not exist at first, which lets a test put a broken link in its place.
    std::filesystem::path archive = folder / "Zolvat" / "external-power-sequences.json";
    ExternalPowerMQTTClient client{loop, clock, network};
    std::vector<QualifiedExternalPowerMeasurement> measurements;
    int activations = 0;
    std::vector<std::string> failures;
};

TEST_F(ExternalPowerMQTTClientTests, HandshakeThenReadingsAcknowledgedOnlyAfterAdmission) {
    connect();
    EXPECT_EQ(client.state.value(), ClientState::connecting());
    EXPECT_EQ(connection().host, "broker.local");
    EXPECT_EQ(connection().minimumVersion, platform::TLSProtocolVersion::tls13);
    EXPECT_TRUE(connection().started);

    // Neither report moves the session on. CONNECT is the first packet sent, and it goes out with
    // the ready report.
    report(ClientReport::waiting);
    report(ClientReport::preparing);
    EXPECT_EQ(client.state.value(), ClientState::connecting());
    report(ClientReport::ready);
    EXPECT_EQ(client.state.value(), ClientState::authenticating());
    EXPECT_EQ(connection().sent.at(0), MQTT5PacketEncoder::connect({"zolvat-mac", "user", bytesFromString("secret"), 15, 8192, std::nullopt}));

    receive(packet({0x20, 0x03, 0x01, 0x00, 0x00}));  // session present is not looked at
    EXPECT_EQ(client.state.value(), ClientState::subscribing());
    EXPECT_EQ(lastSent(), MQTT5PacketEncoder::subscribe("meters/meter-1", 1));
    receive(kSubAckGranted);
    EXPECT_EQ(client.state.value(), ClientState::active());
    EXPECT_EQ(activations, 1);

    // Sequence 4 and packet identifier 7 are unrelated: the acknowledgement repeats the
    // identifier, while the sequence decides whether a reading is a replay.
    completeReceive(readingPacket(4, 7));
    EXPECT_TRUE(connection().receives.empty()) << "no receive while the reading is admitted";
    settle();
    ASSERT_EQ(measurements.size(), 1u);
    EXPECT_EQ(measurements[0].sequence, 4u);
    EXPECT_EQ(lastSent(), MQTT5PacketEncoder::publishAcknowledgement(7, 0));
    EXPECT_EQ(client.lastMessageAt.value(), clock.now());

    // The same sequence again is a replay: acknowledged as complete, handed to nobody, no fault.
    receive(readingPacket(4, 8));
    settle();
    EXPECT_EQ(measurements.size(), 1u);
    EXPECT_EQ(lastSent(), MQTT5PacketEncoder::publishAcknowledgement(8, 0));
    EXPECT_EQ(client.lastErrorAt.value(), std::nullopt);

    // The watts are a text here, not a number. The answer carries 0x99 in place of 0 and the time
    // of the error is noted, but the session stays active.
    receive(readingPacket(5, 9, "\"x\""));
    settle();
    EXPECT_EQ(lastSent(), MQTT5PacketEncoder::publishAcknowledgement(9, 0x99));
    EXPECT_EQ(client.lastErrorAt.value(), clock.now());
    EXPECT_EQ(client.state.value(), ClientState::active());
    EXPECT_TRUE(failures.empty());
}

TEST_F(ExternalPowerMQTTClientTests, RefusedHandshakesAndBrokerFaultsFailTheSessionOnce) {
    struct Row {
        const char* name;
        int stepsBefore;  // 0: ready only, 1: after CONNACK, 2: active
        Bytes bytes;
        const char* message;
    };
    // The subscription succeeds with a SUBACK for identifier 1 that holds the single code 1; four
    // of the rows each break one part of that. SUBSCRIBE used identifier 1, so a first document
    // would get 2, but in the PUBACK row none has been sent and the answer matches nothing.
    const std::vector<Row> rows{
        {"CONNACK refused", 0, packet({0x20, 0x03, 0x00, 0x87, 0x00}), "The MQTT broker refused the session."},
        {"CONNACK twice", 1, kClientConnAck, "The MQTT broker refused the session."},
        {"SUBACK QoS 2", 1, packet({0x90, 0x04, 0x00, 0x01, 0x00, 0x02}), "The MQTT broker refused the exact power topic."},
        {"SUBACK failure", 1, packet({0x90, 0x04, 0x00, 0x01, 0x00, 0x80}), "The MQTT broker refused the exact power topic."},
        {"SUBACK two codes", 1, packet({0x90, 0x05, 0x00, 0x01, 0x00, 0x01, 0x01}), "The MQTT broker refused the exact power topic."},
        {"SUBACK identifier 2", 1, packet({0x90, 0x04, 0x00, 0x02, 0x00, 0x01}), "The MQTT broker refused the exact power topic."},
        {"PUBLISH before SUBACK", 1, readingPacket(1, 3), "The MQTT broker sent an invalid or unsupported packet."},
        {"undecodable bytes", 2, packet({0x60, 0x00}), "The MQTT broker sent an invalid or unsupported packet."},
        {"DISCONNECT", 2, packet({0xE0, 0x01, 0x00}), "The MQTT broker ended the session."},
        {"DISCONNECT session taken over", 2, packet({0xE0, 0x01, 0x8E}),
         "The MQTT broker ended the session: another client connected with the same client identifier."},
        {"QoS 0 before SUBACK", 1, packet({0x30, 0x08, 0x00, 0x03, 'a', '/', 'b', 0x00, '{', '}'}),
         "The MQTT broker sent an invalid or unsupported packet."},
        {"PUBACK for nothing", 2, pubAck(2), "The MQTT broker rejected or mismatched an aggregate status update."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // One client serves all rows, each with a new connection, and expectFailed() wants a
        // single message.
        failures.clear();
        connect();
        report(ClientReport::ready);
        if (row.stepsBefore >= 1) receive(kClientConnAck);
        if (row.stepsBefore >= 2) receive(kSubAckGranted);
        receive(row.bytes);
        expectFailed(row.message);
        EXPECT_TRUE(connection().receives.empty());
        EXPECT_EQ(client.lastErrorAt.value(), clock.now());
    }
}

// What a meter or the broker's rules refuse is said and the session goes on: a storm of
// reconnections would take no reading either.
TEST_F(ExternalPowerMQTTClientTests, RefusedReadingsAndDocumentsAreSaidAndTheSessionGoesOn) {
    const Bytes qos0 = packet({0x30, 0x08, 0x00, 0x03, 'a', '/', 'b', 0x00, '{', '}'});
    const Bytes withoutExpiry = packet({0x32, 0x0A, 0x00, 0x03, 'a', '/', 'b', 0x00, 0x07, 0x00, '{', '}'});
    // Captured 65 seconds before the clock's starting time, so it is far past the limit of 15,
    // although the packet has a message expiry like the other readings.
    const std::string stale = R"({"schema":1,"message_id":"aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee","meter_id":"meter-1",)"
                              R"("sequence":"3","captured_at":"2026-12-31T23:59:00Z","watts":12})";
    struct Row {
        const char* name;
        Bytes bytes;
        std::optional<Bytes> answer;  // the PUBACK sent, if any
        const char* reason;
    };
    const std::vector<Row> rows{
        {"QoS 0", qos0, std::nullopt, "The meter publishes at QoS 0; readings are taken at QoS 1 only."},
        {"no message expiry", withoutExpiry, MQTT5PacketEncoder::publishAcknowledgement(7, 0x99),
         "The meter publishes without a message expiry."},
        {"stale", MQTT5PacketEncoder::publish("meters/meter-1", 8, bytesFromString(stale), false, 30),
         MQTT5PacketEncoder::publishAcknowledgement(8, 0x99), "The reading is older than 15 seconds."},
        {"negative", readingPacket(4, 9, "-3"), MQTT5PacketEncoder::publishAcknowledgement(9, 0x99),
         "The reading's power is negative or implausible."},
    };
    activate();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A second per row gives each refusal its own time, so one left from the row before would
        // not match. By the fourth row the clock stands at 00:00:09: that reading is nine seconds
        // old, still fresh, and its negative power alone refuses it.
        clock.advance(1);
        const std::size_t before = connection().sent.size();
        receive(row.bytes);
        settle();
        EXPECT_EQ(client.state.value(), ClientState::active());
        // A QoS 0 packet has no packet identifier, so there is nothing to acknowledge and the
        // count stays the same.
        EXPECT_EQ(connection().sent.size(), before + (row.answer ? 1 : 0));
        if (row.answer) EXPECT_EQ(lastSent(), *row.answer);
        EXPECT_EQ(client.lastRefusal.value(), (ExternalPowerReadingRefusal{clock.now(), row.reason}));
        EXPECT_EQ(client.lastErrorAt.value(), clock.now());
    }
    EXPECT_TRUE(measurements.empty());

    // The broker's rules refuse the first document of a call: the call learns it once all of its
    // documents are answered, the next document still leaves and the next call completes.
    int completed = 0;
    int refused = 0;
    ASSERT_TRUE(client.publishDocuments(documents(2, "refused"), [&] { ++completed; }, [&] { ++refused; }));
    ASSERT_TRUE(client.publishDocuments(documents(1, "taken"), [&] { ++completed; }, [&] { ++refused; }));
    // SUBSCRIBE took identifier 1, so the three documents get 2, 3 and 4. Refusing 2 lets 3 go
    // out, and the first call is told of the refusal when 3 is answered.
    receive(pubAck(2, 0x87));
    EXPECT_EQ(lastSent(), MQTT5PacketEncoder::publish("refused/1", 3, bytesFromString("{}"), false, 90));
    EXPECT_EQ(refused, 0);
    receive(pubAck(3));
    receive(pubAck(4));
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(completed, 1);
    EXPECT_EQ(client.state.value(), ClientState::active());
    EXPECT_TRUE(failures.empty());

    // A new session starts with no refusal of the last one's.
    connect();
    EXPECT_EQ(client.lastRefusal.value(), std::nullopt);
}

TEST_F(ExternalPowerMQTTClientTests, ReceivedBytesAreReassembledAndTheStreamEndIsHandledLast) {
    activate();
    const Bytes third = readingPacket(1, 5);
    // Two whole packets and the first four bytes of a third arrive together. The client has to
    // handle the two and keep the four until the rest comes.
    receive(concat({kPingResponse, kPingResponse, Bytes(third.begin(), third.begin() + 4)}));
    receive(Bytes(third.begin() + 4, third.end()));
    settle();
    EXPECT_EQ(measurements.size(), 1u);

    // The last reading and the end of the stream come in one receive: the reading is admitted and
    // acknowledged first, and then the end fails the session.
    receive(readingPacket(2, 6), /*end*/ true);
    settle();
    EXPECT_EQ(measurements.size(), 2u);
    EXPECT_EQ(lastSent(), MQTT5PacketEncoder::publishAcknowledgement(6, 0));
    expectFailed("The MQTT broker closed the connection.");

    failures.clear();
    activate();
    // With an error the session fails at once and the reading beside it is not handed on. Its
    // sequence 3 is new, so this is not the replay check at work.
    receive(readingPacket(3, 7), false, std::string("reset"));
    EXPECT_EQ(measurements.size(), 2u);
    expectFailed("The secure MQTT stream ended unexpectedly.");
}

TEST_F(ExternalPowerMQTTClientTests, EachHandshakePhaseHasItsOwnTimeOut) {
    connect();
    report(ClientReport::ready);
    // The two waits make 28 seconds, yet the session goes on, because CONNACK starts a new limit
    // of 15. One more second completes the 15 of the subscribing phase.
    loop.advance(14);
    receive(kClientConnAck);
    loop.advance(14);
    EXPECT_EQ(client.state.value(), ClientState::subscribing());
    loop.advance(1);
    expectFailed("The MQTT broker did not complete the secure session in time.");

    failures.clear();
    // Ready is not reported this time, so the limit also covers the phase before the TLS
    // connection stands.
    connect();
    loop.advance(15);
    expectFailed("The MQTT broker did not complete the secure session in time.");
}

TEST_F(ExternalPowerMQTTClientTests, KeepAliveProbesEveryHalfIntervalAndFailsWhenUnanswered) {
    activate();
    const auto pings = [&] {
        return std::count(connection().sent.begin(), connection().sent.end(), MQTT5PacketEncoder::pingRequest());
    };
    // Probes leave at 7.5 and 15 seconds. The first is answered and the second is not: at 22.4
    // seconds the session is still active, and at 22.5, when the next probe would be due, it
    // fails.
    loop.advance(7.5);
    EXPECT_EQ(pings(), 1);
    receive(kPingResponse);
    loop.advance(7.5);
    EXPECT_EQ(pings(), 2);
    loop.advance(7.4);
    EXPECT_EQ(client.state.value(), ClientState::active());
    loop.advance(0.1);
    expectFailed("The MQTT broker did not answer the keep-alive probe.");

    // Unsolicited PINGRESP is harmless.
    failures.clear();
    activate();
    receive(kPingResponse);
    EXPECT_EQ(client.state.value(), ClientState::active());
}

TEST_F(ExternalPowerMQTTClientTests, PublishesOneDocumentAtATimeAndCompletesEachCallInOrder) {
    connect();
    report(ClientReport::ready);
    // Before the session is active a call is turned down with false, and so is an empty list later
    // on. Neither harms the session.
    EXPECT_FALSE(client.publishDocuments(documents(1, "early")));
    receive(kClientConnAck);
    receive(kSubAckGranted);
    EXPECT_FALSE(client.publishDocuments({}));

    int completed = 0;
    const std::size_t before = connection().sent.size();
    EXPECT_TRUE(client.publishDocuments(documents(3, "first")));
    EXPECT_TRUE(client.publishDocuments(documents(2, "second"), [&] { ++completed; }));
    EXPECT_EQ(connection().sent.size(), before + 1);
    EXPECT_EQ(lastSent(), MQTT5PacketEncoder::publish("first/0", 2, bytesFromString("{}"), false, 90));
    // Five documents use the identifiers 2 to 6, three for the first call and two for the second.
    // Each acknowledgement lets the next one out, so the second call completes with the answer to
    // 6 and not before.
    for (std::uint16_t identifier = 2; identifier <= 6; ++identifier) {
        EXPECT_EQ(completed, 0);
        receive(pubAck(identifier));
    }
    EXPECT_EQ(completed, 1);
    EXPECT_EQ(connection().sent.size(), before + 5);

    // More documents than the queue takes at once: unlike the calls turned down above, this one
    // also fails the session.
    EXPECT_FALSE(client.publishDocuments(documents(49, "flood")));
    expectFailed("The aggregate Home Assistant update could not be queued safely.");
}

TEST_F(ExternalPowerMQTTClientTests, AReadingThatCannotBeRecordedIsNeverAcknowledged) {
    // The archive's folder is a link to nowhere: nothing to read, and no folder can be made there.
    std::filesystem::create_directory_symlink(folder / "nowhere" / "deeper", folder / "Zolvat");
    activate();
    const std::size_t before = connection().sent.size();
    receive(readingPacket(1, 5));
    // Waits for the failure itself, in at most 5000 rounds of a millisecond, since it comes back
    // from another thread through the loop.
    for (int i = 0; i < 5000 && failures.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        loop.runUntilIdle();
    }
    // At QoS 1 a broker keeps a message until it is acknowledged, so without a PUBACK this reading
    // can be delivered again.
    EXPECT_EQ(connection().sent.size(), before);
    EXPECT_TRUE(measurements.empty());
    expectFailed("MQTT replay protection could not be persisted.");
}

TEST_F(ExternalPowerMQTTClientTests, DisconnectIsQuietAndLateReportsOfOldConnectionsAreIgnored) {
    activate();
    // A fault comes first so that lastErrorAt holds a time. The clock then moves on a second
    // before the disconnect, so a new time written by it would show.
    receive(packet({0x60, 0x00}));
    failures.clear();
    const auto errorAt = client.lastErrorAt.value();
    activate();
    auto& first = connection();
    clock.advance(1);
    client.disconnect();
    EXPECT_EQ(client.state.value(), ClientState::stopped());
    EXPECT_EQ(first.sent.back(), MQTT5PacketEncoder::disconnect());
    EXPECT_TRUE(first.cancelled);
    EXPECT_TRUE(failures.empty());
    EXPECT_EQ(client.lastErrorAt.value(), errorAt);

    connect();
    auto& second = connection();
    first.report(ClientReport::cancelled);
    first.report(ClientReport::failed);
    loop.runUntilIdle();
    EXPECT_EQ(client.state.value(), ClientState::connecting());
    second.report(ClientReport::ready);
    // The same error is given to both connections: a failed send of the old one changes nothing,
    // while that of the current one ends the session.
    first.sendCompletions.front()(std::string("broken pipe"));
    loop.runUntilIdle();
    EXPECT_EQ(client.state.value(), ClientState::authenticating());
    second.sendCompletions.back()(std::string("broken pipe"));
    loop.runUntilIdle();
    expectFailed("The secure MQTT stream could not send data.");

    // A port that the network refuses makes connect() throw instead of calling the failure
    // callback, and leaves the client stopped, not failed.
    network.refusedPort = 8883;
    try {
        connect();
        ADD_FAILURE() << "the port should be refused";
    } catch (const ExternalPowerMQTTConfigurationError& error) {
        EXPECT_EQ(error.kind(), ExternalPowerMQTTConfigurationError::Case::invalidPort);
    }
    EXPECT_EQ(client.state.value(), ClientState::stopped());
}

}  // namespace
}  // namespace zolvat
