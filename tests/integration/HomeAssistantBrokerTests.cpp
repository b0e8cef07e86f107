// What Home Assistant hears through a real broker: the saved session's availability at its start,
// at the quit and when its connection is killed, and a mission's start and end as they happen.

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

constexpr const char* kAvailabilityTopic = "zolvat/mac-a/availability";
constexpr const char* kStatusTopic = "zolvat/mac-a/status";

class HomeAssistantBrokerTests : public ::testing::Test {
protected:
    void SetUp() override {
        if (!broker.start()) GTEST_SKIP() << "mosquitto is not installed";
        const ExternalPowerMQTTConfiguration configuration{
            "meter-link", "localhost", broker.port(), "zolvat-test", testing::MosquittoBroker::username,
            {"meter-1", "meters/meter-1"}, ExternalPowerMQTTMinimumTLSVersion::tls13, 15};
        ExternalPowerMQTTConfigurationStore{folder.path() / "external-power-mqtt.json"}.save({1, configuration, true});
        HomeAssistantPublishingConfigurationStore{folder.path() / "home-assistant-publishing.json"}.save(
            {1, true, "mac-a", std::nullopt});
        ExternalPowerMQTTKeychainStore(keychain).saveSecret(bytesFromString(testing::MosquittoBroker::password),
                                                            "meter-link");
    }

    // Runs the real loop until the condition holds or the time-out passes.
    bool runUntil(const std::function<bool()>& condition, double timeoutSeconds = 10) {
        const double deadline = loop.clock().continuousSeconds() + timeoutSeconds;
        Timer check = loop.scheduleTimer(Seconds(0.01), TimerRepeat::repeating, [&] {
            if (condition() || loop.clock().continuousSeconds() > deadline) loop.stop();
        });
        loop.run();
        return condition();
    }

    std::unique_ptr<ExternalPowerMQTTManager> startedManager() {
        auto manager = std::make_unique<ExternalPowerMQTTManager>(loop, SystemClock::shared(), network, keychain,
                                                                  folder.path());
        manager->start([](const TelemetrySample&) {}, [this]() -> std::optional<HomeAssistantStatusSnapshot> {
            const Date now = SystemClock::shared().now();
            return HomeAssistantStatusSnapshot::make(now, missionActive, 80, false, HomeAssistantThermalState::nominal,
                                                     HomeAssistantPresenceState::active, 0, 0, now);
        });
        EXPECT_TRUE(runUntil([&] { return manager->client.state.value() == ExternalPowerMQTTClientState::active(); }))
            << manager->client.state.value().message;
        return manager;
    }

    using Publication = testing::BrokerTopicWatcher::Publication;
    static std::function<bool(const Publication&)> says(std::string payload) {
        return [payload](const auto& publication) {
            return publication.topic == kAvailabilityTopic && publication.payload == payload;
        };
    }
    // Whether the observer received such a publication after its first `from` ones, the loop
    // running meanwhile: the manager sends each document once the broker has acknowledged the one
    // before.
    bool heard(testing::BrokerTopicWatcher& watcher, const std::function<bool(const Publication&)>& condition,
               std::size_t from = 0) {
        return runUntil([&] {
            const auto publications = watcher.publications();
            for (std::size_t i = from; i < publications.size(); ++i) {
                if (condition(publications[i])) return true;
            }
            return false;
        });
    }

    static std::function<bool(const Publication&)> statusSays(bool active) {
        return [active](const auto& publication) {
            return publication.topic == kStatusTopic &&
                   publication.payload.find(active ? "\"missionActive\":true" : "\"missionActive\":false") !=
                       std::string::npos;
        };
    }
    static double steadySeconds() {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }

    testing::MosquittoBroker broker;
    testing::TemporaryDirectory folder;
    MainLoop loop;
    platform::LinuxTLSConnectionFactory network{broker.certificateAuthority()};
    platform::OwnerOnlyFileKeychain keychain{folder.path() / "Keychain"};
    bool missionActive = false;
};

TEST_F(HomeAssistantBrokerTests, AvailabilityIsOnlineWhileTheSessionRunsAndOfflineAtTheQuitAndAtAKilledConnection) {
    auto watcher = std::make_unique<testing::BrokerTopicWatcher>(broker, std::vector<std::string>{kAvailabilityTopic, kStatusTopic});
    auto manager = startedManager();
    ASSERT_TRUE(heard(*watcher, says("online")));
    ASSERT_TRUE(heard(*watcher, [](const auto& publication) { return publication.topic == kStatusTopic; }));

    // The quit: the broker publishes the will at the DISCONNECT that asks for it, and keeps it.
    const std::size_t heardOnline = watcher->publications().size();
    manager->stop();
    EXPECT_TRUE(heard(*watcher, says("offline"), heardOnline));
    {
        testing::BrokerTopicWatcher later(broker, {kAvailabilityTopic});
        const auto retained = later.waitFor(says("offline"));
        ASSERT_TRUE(retained);
        EXPECT_TRUE(retained->retained);
    }
    manager.reset();

    // A killed program: its connection closes without a DISCONNECT, and the broker publishes the will.
    watcher = std::make_unique<testing::BrokerTopicWatcher>(broker, std::vector<std::string>{kAvailabilityTopic});
    manager = startedManager();
    ASSERT_TRUE(heard(*watcher, says("online")));
    const std::size_t heardBefore = watcher->publications().size();
    manager.reset();
    EXPECT_TRUE(heard(*watcher, says("offline"), heardBefore));
}

// The controller publishes the status at a mission's start and end (its own tests show when it
// asks); here the broker delivers what it asks within the time Home Assistant is promised.
TEST_F(HomeAssistantBrokerTests, ATwentySecondMissionIsSeenOnWithinTwoSecondsOfItsStartAndOffOfItsEnd) {
    testing::BrokerTopicWatcher watcher(broker, {kStatusTopic});
    auto manager = startedManager();
    ASSERT_TRUE(heard(watcher, statusSays(false)));

    std::size_t heardSoFar = watcher.publications().size();
    missionActive = true;
    const double start = steadySeconds();
    manager->publishHomeAssistantStatusNow();
    ASSERT_TRUE(heard(watcher, statusSays(true), heardSoFar));
    EXPECT_LE(watcher.publications().back().receivedAtSeconds - start, 2.0);

    // The mission runs its 20 seconds; nothing says it ended meanwhile.
    heardSoFar = watcher.publications().size();
    runUntil([&] { return steadySeconds() - start >= 20; }, 25);
    missionActive = false;
    const double end = steadySeconds();
    manager->publishHomeAssistantStatusNow();
    ASSERT_TRUE(heard(watcher, statusSays(false), heardSoFar));
    const auto publications = watcher.publications();
    EXPECT_LE(publications.back().receivedAtSeconds - end, 2.0);
    for (std::size_t i = heardSoFar; i + 1 < publications.size(); ++i) EXPECT_FALSE(statusSays(false)(publications[i]));
}

}  // namespace
}  // namespace zolvat
