/*
 * Runs a started controller against a scripted MQTT broker and checks which mission status
 * documents reach it, and at what time. SetUp brings the session to the active state and consumes
 * the first status, so each test sees just what follows. The tests then move the clock or start
 * and end a mission, run the loop until idle and call statuses(), which acknowledges what was sent
 * and decodes it. An expected list therefore covers everything published since the previous call,
 * extra documents included.
 */
#include <gtest/gtest.h>

#include "app/power/ExternalPowerMQTTManager.hpp"
#include "base/JSONValue.hpp"
#include "core/power/HomeAssistantStatusExporter.hpp"
#include "core/power/MQTT5PacketStreamDecoder.hpp"
#include "platform/OwnerOnlyFileKeychain.hpp"
#include "tests/app/StartedControllerFixture.hpp"
#include "tests/app/power/ScriptedTLSConnection.hpp"

namespace zolvat {
namespace {

const Bytes kStatusBrokerConnAck{0x20, 0x03, 0x00, 0x00, 0x00};
const Bytes kStatusBrokerSubAck{0x90, 0x04, 0x00, 0x01, 0x00, 0x01};
constexpr const char* kStatusInstance = "mac-a";

// The started controller over the real MQTT manager and client, whose broker is a scripted
// connection: what Home Assistant is told about missions, and when.
class HomeAssistantMissionStatusTests : public testing::StartedControllerFixture {
protected:
    // One status document as the broker received it.
    struct Status {
        Date at;
        bool missionActive;
        bool operator==(const Status&) const = default;
    };

    void SetUp() override {
        // Both configuration files and the factory have to be in place before the base SetUp
        // below, which starts the controller.
        ExternalPowerMQTTConfigurationStore{folder.path() / "Zolvat" / "external-power-mqtt.json"}.save(
            {1,
             {"meter-link", "broker.local", 8883, "zolvat-mac", std::nullopt, {"meter-1", "meters/meter-1"},
              ExternalPowerMQTTMinimumTLSVersion::tls12, 600},
             true});
        // Publishing is on from the start, so the session's CONNECT carries the will.
        HomeAssistantPublishingConfigurationStore{folder.path() / "Zolvat" / "home-assistant-publishing.json"}.save(
            {1, true, kStatusInstance, std::nullopt});
        services.externalPowerMQTTFactory = [this]() -> std::unique_ptr<ExternalPowerMQTTManaging> {
            return std::make_unique<ExternalPowerMQTTManager>(loop, clock, network, keychain, folder.path() / "Zolvat");
        };
        StartedControllerFixture::SetUp();
        loop.runUntilIdle();
        ASSERT_EQ(network.connections.size(), 1u);
        // The connection has to be ready before the broker replies, since deliver() insists on
        // exactly one outstanding receive.
        network.last().report(platform::NetworkConnectionStateKind::ready);
        loop.runUntilIdle();
        deliver(kStatusBrokerConnAck);
        deliver(kStatusBrokerSubAck);
        ASSERT_EQ(connectionState(), ExternalPowerMQTTClientState::active());
        // This also acknowledges the first publications and moves publicationsSeen past them, so
        // no test meets them again.
        ASSERT_EQ(statuses(), (std::vector<Status>{{clock.now(), false}})) << "the first status, with the discovery";
    }

    const ExternalPowerMQTTClientState& connectionState() { return c().externalPowerMQTT().connectionState().value(); }
    void deliver(const Bytes& bytes) {
        // Taken out and cleared before the completion runs, because the client may ask for its
        // next receive from inside it, which appends to the same vector.
        auto receives = std::move(network.last().receives);
        network.last().receives.clear();
        ASSERT_EQ(receives.size(), 1u);
        receives.front()(bytes, false, std::nullopt);
        loop.runUntilIdle();
    }
    // Acknowledges every publication sent since the last look and returns the status documents
    // among them, each with the time it was taken.
    std::vector<Status> statuses() {
        std::vector<Status> found;
        auto& sent = network.last().sent;
        // The size is read again on each pass: an acknowledgement runs the loop, and whatever the
        // client sends in response is handled in the same call.
        for (; network.last().connected() && publicationsSeen < sent.size(); ++publicationsSeen) {
            // A copy, because deliver() below can make the client send more and so reallocate the
            // vector.
            const Bytes packet = sent[publicationsSeen];
            // The upper four bits of the first byte hold the MQTT packet type, and 3 is PUBLISH:
            // 0x32 >> 4 is 3.
            if (packet.empty() || (packet[0] >> 4) != 3) continue;
            MQTT5PacketStreamDecoder decoder;
            const auto publish = decoder.append(packet).at(0).as<MQTT5InboundPacket::publish>()->_0;
            if (publish.topic == HomeAssistantStatusExporter::stateTopic(kStatusInstance)) {
                const JSONValue document = parseJSON(stringFromBytes(publish.payload));
                found.push_back({*Date::fromISO8601(document.find("capturedAt")->asString()),
                                 document.find("missionActive")->asBool()});
            }
            // Publications on other topics are acknowledged too. The identifier goes high byte
            // first, so 258 is sent as 0x01, 0x02.
            deliver(Bytes{0x40, 0x03, static_cast<std::uint8_t>(publish.packetIdentifier >> 8),
                          static_cast<std::uint8_t>(publish.packetIdentifier), 0x00});
        }
        return found;
    }

    testing::ScriptedTLSNetwork network;
    platform::OwnerOnlyFileKeychain keychain{folder.path() / "Keychain"};
    // An index into the newest connection's sent packets. It is never reset, so it holds only
    // while a test stays on one connection.
    std::size_t publicationsSeen = 0;
};

TEST_F(HomeAssistantMissionStatusTests, AMissionBetweenTwoTicksIsToldAtItsStartAndItsEnd) {
    loop.advance(10);
    ASSERT_EQ(c().startMission(0, MissionOrigin::manual), std::nullopt);
    loop.runUntilIdle();
    EXPECT_EQ(statuses(), (std::vector<Status>{{clock.now(), true}})) << "told in the turn of the start";

    loop.advance(20);
    EXPECT_TRUE(statuses().empty()) << "nothing between a change and a tick";
    c().endMission();
    loop.runUntilIdle();
    EXPECT_EQ(statuses(), (std::vector<Status>{{clock.now(), false}})) << "told in the turn of the end";

    // The clock has moved 10 + 20 seconds since the first status, so this tick falls 60 seconds
    // after it, unmoved by the two changes in between.
    const Date tick = clock.now() + Seconds(30);
    loop.advance(30);
    EXPECT_EQ(statuses(), (std::vector<Status>{{tick, false}})) << "the tick goes on as before";
}

TEST_F(HomeAssistantMissionStatusTests, AnEndByTheLeaseIsToldAtTheExpiry) {
    loop.advance(10);
    ASSERT_EQ(c().startMission(1, MissionOrigin::manual), std::nullopt);
    // Read while the mission is active, as activeMission() is empty once the lease has run out.
    const Date expiry = c().activeMission()->lease->expiresAt;
    loop.runUntilIdle();
    EXPECT_EQ(statuses(), (std::vector<Status>{{clock.now(), true}}));

    // The tick in the middle reports the mission still on; the expiry is told as it happens.
    const Date tick = clock.now() + Seconds(50);
    loop.advance(timeBetween(clock.now(), expiry).count());
    EXPECT_EQ(c().activeMission(), std::nullopt);
    EXPECT_EQ(statuses(), (std::vector<Status>{{tick, true}, {expiry, false}}));
}

TEST_F(HomeAssistantMissionStatusTests, AStartRefusedTellsNothing) {
    loop.advance(10);
    // Set before the start, so that startMission fails and returns an error instead of nullopt.
    mac.setRefusesPowerAssertions(true);
    EXPECT_NE(c().startMission(0, MissionOrigin::manual), std::nullopt);
    loop.runUntilIdle();
    EXPECT_TRUE(statuses().empty()) << "a start undone in the same step is no change";
}

}  // namespace
}  // namespace zolvat
