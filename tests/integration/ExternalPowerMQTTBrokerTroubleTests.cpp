// The saved connection through the real manager and client against a broker in trouble: access
// rules that refuse Home Assistant's topics, a broker that stops answering, a broker restarted.
// For each, what the card is told, how often the computer connects, and whether readings go on.

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "app/power/ExternalPowerMQTTManager.hpp"
#include "base/MainLoop.hpp"
#include "core/power/ExternalPowerMQTTKeychainStore.hpp"
#include "platform/OwnerOnlyFileKeychain.hpp"
#include "platform/linux/LinuxTLSConnection.hpp"
#include "tests/integration/MosquittoBroker.hpp"

namespace zolvat {
namespace {

constexpr const char* kTroubleMeterTopic = "meters/meter-1";

// The real connections, counted.
class CountingTLSNetwork final : public platform::TLSConnectionFactory {
public:
    explicit CountingTLSNetwork(std::filesystem::path authority) : network_(std::move(authority)) {}
    std::unique_ptr<platform::NetworkConnection> makeTLSConnection(const std::string& host, std::uint16_t port,
                                                                   platform::TLSProtocolVersion minimumVersion) override {
        ++connections;
        return network_.makeTLSConnection(host, port, minimumVersion);
    }
    int connections = 0;

private:
    platform::LinuxTLSConnectionFactory network_;
};

class ExternalPowerMQTTBrokerTroubleTests : public ::testing::Test {
protected:
    void startBroker(std::optional<std::string> accessRules = std::nullopt) {
        if (accessRules) broker.setAccessRules(*accessRules);
        if (!broker.start()) GTEST_SKIP() << "mosquitto is not installed";
        network = std::make_unique<CountingTLSNetwork>(broker.certificateAuthority());
        const ExternalPowerMQTTConfiguration configuration{
            "meter-link", "localhost", broker.port(), "zolvat-test", testing::MosquittoBroker::username,
            {"meter-1", kTroubleMeterTopic}, ExternalPowerMQTTMinimumTLSVersion::tls13, 15};
        ExternalPowerMQTTConfigurationStore{folder.path() / "external-power-mqtt.json"}.save({1, configuration, true});
        HomeAssistantPublishingConfigurationStore{folder.path() / "home-assistant-publishing.json"}.save(
            {1, true, "mac-a", std::nullopt});
        ExternalPowerMQTTKeychainStore(keychain).saveSecret(bytesFromString(testing::MosquittoBroker::password),
                                                            "meter-link");
        manager = std::make_unique<ExternalPowerMQTTManager>(loop, SystemClock::shared(), *network, keychain,
                                                             folder.path());
        manager->start([this](const TelemetrySample&) { ++readings; }, []() -> std::optional<HomeAssistantStatusSnapshot> {
            const Date now = SystemClock::shared().now();
            return HomeAssistantStatusSnapshot::make(now, false, 80, false, HomeAssistantThermalState::nominal,
                                                     HomeAssistantPresenceState::active, 0, 0, now);
        });
    }

    bool runUntil(const std::function<bool()>& condition, double timeoutSeconds = 10) {
        const double deadline = loop.clock().continuousSeconds() + timeoutSeconds;
        Timer check = loop.scheduleTimer(Seconds(0.01), TimerRepeat::repeating, [&] {
            if (condition() || loop.clock().continuousSeconds() > deadline) loop.stop();
        });
        loop.run();
        return condition();
    }
    bool isActive() { return manager->client.state.value() == ExternalPowerMQTTClientState::active(); }

    // A reading of the meter, sent through the broker by the observer; true once it was taken.
    bool meterReads(std::uint64_t sequence) {
        const int before = readings;
        const std::string reading =
            R"({"schema":1,"message_id":"aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee","meter_id":"meter-1","sequence":")" +
            std::to_string(sequence) + R"(","captured_at":")" + SystemClock::shared().now().iso8601String() +
            R"(","watts":42.5})";
        testing::BrokerTopicWatcher meter(broker, {});
        meter.publish(kTroubleMeterTopic, reading, 10);
        return runUntil([&] { return readings > before; });
    }

    testing::MosquittoBroker broker;
    testing::TemporaryDirectory folder;
    MainLoop loop;
    std::unique_ptr<CountingTLSNetwork> network;
    platform::OwnerOnlyFileKeychain keychain{folder.path() / "Keychain"};
    std::unique_ptr<ExternalPowerMQTTManager> manager;
    int readings = 0;
};

// The broker lets the computer read the meter but not publish under homeassistant/: that is a Home
// Assistant error, and the session and its readings go on, on one connection.
TEST_F(ExternalPowerMQTTBrokerTroubleTests, AccessRulesRefusingHomeAssistantLeaveTheReadingsGoingOn) {
    startBroker(std::string("user ") + testing::MosquittoBroker::username + "\ntopic read meters/#\ntopic zolvat/#\n" +
                "user " + testing::MosquittoBroker::observerUsername + "\ntopic #\n");
    ASSERT_TRUE(runUntil([&] { return manager->fields().homeAssistantError.value().has_value(); }));
    EXPECT_EQ(*manager->fields().homeAssistantError.value(),
              "The MQTT broker refused a Home Assistant document; its access rules may not let this computer publish there.");
    EXPECT_TRUE(isActive());
    EXPECT_TRUE(meterReads(1));
    EXPECT_TRUE(isActive());
    EXPECT_EQ(network->connections, 1);
}

// A broker that stops answering is found out within one and a half keep-alive intervals, said as
// such, and the connection comes back on the back-off once the broker answers again; a restarted
// broker is the same, and readings are taken again after each.
TEST_F(ExternalPowerMQTTBrokerTroubleTests, APausedOrRestartedBrokerIsFoundOutAndTheConnectionComesBack) {
    startBroker();
    ASSERT_TRUE(runUntil([&] { return isActive(); }));
    ASSERT_TRUE(meterReads(1));

    broker.pause();
    const double paused = loop.clock().continuousSeconds();
    ASSERT_TRUE(runUntil([&] { return !isActive(); }, 30));
    EXPECT_LE(loop.clock().continuousSeconds() - paused, 1.5 * 15);
    EXPECT_EQ(manager->client.state.value(),
              ExternalPowerMQTTClientState::failed("The MQTT broker did not answer the keep-alive probe."));
    EXPECT_EQ(manager->fields().configurationError.value(), "The MQTT broker did not answer the keep-alive probe.");
    broker.resume();
    ASSERT_TRUE(runUntil([&] { return isActive(); }, 20));
    EXPECT_TRUE(meterReads(2));

    const int connectionsBefore = network->connections;
    broker.restart();
    ASSERT_TRUE(runUntil([&] { return !isActive(); }));
    ASSERT_TRUE(runUntil([&] { return isActive(); }, 20));
    EXPECT_TRUE(meterReads(3));
    EXPECT_LE(network->connections - connectionsBefore, 4) << "no faster than the back-off";
}

}  // namespace
}  // namespace zolvat
