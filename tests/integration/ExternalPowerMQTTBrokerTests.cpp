// The MQTT client against a real broker over TLS: the handshake, a meter reading that travels
// through the broker and the replay archive to the handler, and the failures a user meets most.

#include <gtest/gtest.h>

#include <functional>

#include "app/power/ExternalPowerMQTTClient.hpp"
#include "base/MainLoop.hpp"
#include "platform/linux/LinuxTLSConnection.hpp"
#include "tests/integration/MosquittoBroker.hpp"

namespace zolvat {
namespace {

using State = ExternalPowerMQTTClientState;

// Runs a real MQTT client against a broker that each test starts for itself. A test builds a
// client as a local variable, hands it to connect, and then turns the main loop through
// settledState or runUntil until the outcome shows. The client's callbacks append to measurements
// and failures, which the test reads afterwards. Those callbacks hold the fixture's address, so a
// client must not outlive the fixture.
class ExternalPowerMQTTBrokerTests : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so the tests may take the broker
        // as started.
        if (!broker.start()) GTEST_SKIP() << "mosquitto is not installed";
    }

    // Call it only once the broker has started, since the port is read from it here. Tests vary
    // the host to change how the broker is reached and which name its certificate is judged by.
    ExternalPowerMQTTConfiguration configuration(std::string host = "localhost") const {
        return {"meter-link", std::move(host), broker.port(), "zolvat-test", testing::MosquittoBroker::username,
                {"meter-1", "meters/meter-1"}, ExternalPowerMQTTMinimumTLSVersion::tls13, 15};
    }

    // Runs the real loop until the condition holds or ten seconds pass.
    bool runUntil(const std::function<bool()>& condition) {
        const double deadline = loop.clock().continuousSeconds() + 10;
        // The condition is polled every 10 ms on the same loop that serves the client, so it needs
        // no locking. The callback refers to this function's locals and must not fire after it
        // returns.
        Timer check = loop.scheduleTimer(Seconds(0.01), TimerRepeat::repeating, [&] {
            if (condition() || loop.clock().continuousSeconds() > deadline) loop.stop();
        });
        loop.run();
        // The loop also stops at the deadline, so the condition is asked once more to tell success
        // from a timeout.
        return condition();
    }

    void connect(ExternalPowerMQTTClient& client, const ExternalPowerMQTTConfiguration& chosen, const std::string& secret) {
        client.connect(
            chosen, bytesFromString(secret), std::nullopt, folder / "external-power-sequences.json",
            [this](const QualifiedExternalPowerMeasurement& measurement) { measurements.push_back(measurement); },
            [] {}, [this](const std::string& message) { failures.push_back(message); });
    }

    State settledState(ExternalPowerMQTTClient& client) {
        // The result is ignored on purpose: after a timeout the caller gets the unsettled state,
        // and its comparison fails showing that.
        runUntil([&] {
            auto kind = client.state.value().kind;
            return kind == State::Kind::active || kind == State::Kind::failed;
        });
        return client.state.value();
    }

    testing::MosquittoBroker broker;
    testing::TemporaryDirectory folder;
    MainLoop loop;
    std::vector<QualifiedExternalPowerMeasurement> measurements;
    std::vector<std::string> failures;
};

TEST_F(ExternalPowerMQTTBrokerTests, AReadingTravelsThroughTheBrokerToTheHandler) {
    platform::LinuxTLSConnectionFactory network(broker.certificateAuthority());
    ExternalPowerMQTTClient client(loop, SystemClock::shared(), network);
    connect(client, configuration(), testing::MosquittoBroker::password);
    ASSERT_EQ(settledState(client), State::active()) << client.state.value().message;

    // The client subscribes to the meter's topic, so its own publication comes back as a reading.
    const std::string reading = R"({"schema":1,"message_id":"aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee","meter_id":"meter-1",)"
                                R"("sequence":"1","captured_at":")" + SystemClock::shared().now().iso8601String() +
                                R"(","watts":42.5})";
    bool acknowledged = false;
    ASSERT_TRUE(client.publishDocuments({{"meters/meter-1", bytesFromString(reading), false, 30}},
                                        [&] { acknowledged = true; }));
    // The acknowledgement and the returning reading are separate events, so the wait covers both
    // and relies on no order between them.
    EXPECT_TRUE(runUntil([&] { return acknowledged && !measurements.empty(); }));
    // Exactly one: a reading delivered twice fails here, and an empty list ends the test before
    // the index below.
    ASSERT_EQ(measurements.size(), 1u);
    EXPECT_EQ(measurements[0].sample.value, 42.5);
    EXPECT_EQ(client.state.value(), State::active());
    EXPECT_TRUE(failures.empty());

    client.disconnect();
    // The loop is not run in between, so disconnect itself must have set the stopped state.
    EXPECT_EQ(client.state.value(), State::stopped());
}

// The settings write an IPv6 literal in brackets, as a URL does; the connection must reach it
// and judge the certificate by the address.
TEST_F(ExternalPowerMQTTBrokerTests, ABracketedIPv6BrokerIsReached) {
    if (!broker.listensOnIPv6()) GTEST_SKIP() << "this machine has no IPv6 loopback";
    const auto chosen = configuration("[::1]");
    ASSERT_NO_THROW(ExternalPowerMQTTConfigurationPolicy::validate(chosen));
    platform::LinuxTLSConnectionFactory network(broker.certificateAuthority());
    ExternalPowerMQTTClient client(loop, SystemClock::shared(), network);
    connect(client, chosen, testing::MosquittoBroker::password);
    EXPECT_EQ(settledState(client), State::active()) << client.state.value().message;
    EXPECT_TRUE(failures.empty());
}

// Each way a connection fails says which it was: each has its own remedy.
TEST_F(ExternalPowerMQTTBrokerTests, EachFailureOfTheConnectionSaysWhichItWas) {
    platform::LinuxTLSConnectionFactory trusting(broker.certificateAuthority());
    // Built without the broker's authority, so the handshake fails on trust though host, port and
    // password are right.
    platform::LinuxTLSConnectionFactory systemTrustOnly;
    struct Row {
        const char* what;
        // A reference, so both factories are declared before the rows and outlive them.
        platform::TLSConnectionFactory& network;
        ExternalPowerMQTTConfiguration configuration;
        std::string secret;
        std::string message;
    };
    // Keeps the rest of the configuration and replaces only the port, so the port alone explains
    // the failure.
    auto at = [&](std::string host, std::uint16_t port) {
        auto chosen = configuration(std::move(host));
        chosen.brokerPort = port;
        return chosen;
    };
    std::vector<Row> rows{
        {"wrong password", trusting, configuration("127.0.0.1"), "wrong", "The MQTT broker refused the session."},
        {"unknown authority", systemTrustOnly, configuration(), testing::MosquittoBroker::password,
         "The MQTT broker's certificate is not signed by a certificate authority this computer trusts."},
        {"plain port", trusting, at("localhost", broker.plainPort()), testing::MosquittoBroker::password,
         "The MQTT broker did not answer with TLS: the port may be for plain MQTT, or the broker may not offer the "
         "minimum TLS version."},
        {"nothing listening", trusting, at("127.0.0.1", testing::MosquittoBroker::unusedPort()), testing::MosquittoBroker::password,
         "The MQTT broker refused the connection: nothing listens on that port, or the broker is stopped."},
        {"unknown host", trusting, configuration("broker.invalid"), testing::MosquittoBroker::password,
         "The MQTT broker's host name could not be found."},
    };
    for (auto& row : rows) {
        // A new client for each row, so no state carries over from the failure before.
        ExternalPowerMQTTClient client(loop, SystemClock::shared(), row.network);
        connect(client, row.configuration, row.secret);
        // The comparison takes in the message as well as the failed kind, so one failure reported
        // as another does not pass.
        EXPECT_EQ(settledState(client), State::failed(row.message)) << row.what;
    }
}

}  // namespace
}  // namespace zolvat
