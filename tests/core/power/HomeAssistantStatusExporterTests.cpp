/*
 * Checks the documents that announce a Mac to Home Assistant over MQTT and report its state. Each
 * kind has its own builder: discovery, status, availability and removal, and each returns topic,
 * payload, retained flag and expiry together. The documents depend on one another, because the
 * discovery payload names the topics that status and availability are published to, and removal
 * has to hit the very topics that discovery used. Most payloads are compared as exact text, so key
 * order and spacing count.
 */
#include "core/power/HomeAssistantStatusExporter.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/JSONValue.hpp"

namespace zolvat {
namespace {

using ExporterCase = HomeAssistantStatusError::Case;

// Also checks the case of the error, so a refusal for another reason fails the test even where a
// refusal was expected.
bool accepted(const std::string& identifier) {
    try {
        HomeAssistantStatusExporter::validateInstanceIdentifier(identifier);
        return true;
    } catch (const HomeAssistantStatusError& error) {
        EXPECT_EQ(error.kind(), ExporterCase::invalidInstanceIdentifier);
        return false;
    }
}

TEST(HomeAssistantStatusExporterTests, InstanceIdentifierRule) {
    for (const std::string& good : std::vector<std::string>{"zolvat-mac", "a", "mac_2", std::string(48, 'z')}) EXPECT_TRUE(accepted(good)) << good;
    // The literal is split before the c because a hex escape takes in all hex digits that follow,
    // and c is one.
    for (const std::string& bad : std::vector<std::string>{"", "Zolvat-Mac", "mac mini", "mac.local", "mac/1", "m\xc3\xa4" "c", std::string(49, 'z')}) {
        EXPECT_FALSE(accepted(bad)) << bad;
        // The builder applies the rule itself, so a caller that skipped validation cannot get
        // documents with a bad topic.
        EXPECT_THROW(HomeAssistantStatusExporter::discoveryDocuments(bad), HomeAssistantStatusError);
    }
}

TEST(HomeAssistantStatusExporterTests, StatusDocumentIsCompactSortedAndToTheSecond) {
    // The extra .75 seconds must be cut off, not rounded: the payload below says 08:15:00, not
    // 08:15:01.
    Date now = Date::fromTimeIntervalSince1970(1772352900.75);  // 2026-03-01T08:15:00.75Z
    auto snapshot = HomeAssistantStatusSnapshot::make(now, true, 80, false, HomeAssistantThermalState::serious,
                                                      HomeAssistantPresenceState::away, 2, 17, now);
    auto document = HomeAssistantStatusExporter::statusDocument("zolvat-mac", snapshot);
    EXPECT_EQ(document.topic, "zolvat/zolvat-mac/status");
    EXPECT_FALSE(document.retained);
    // The same 90 seconds appear as expire_after in the discovery payload.
    EXPECT_EQ(document.messageExpirySeconds, 90u);
    EXPECT_EQ(stringFromBytes(document.payload),
              R"({"batteryPercent":80,"capturedAt":"2026-03-01T08:15:00Z","externalDisplayCount":2,)"
              R"("missionActive":true,"onBattery":false,"peripheralEventCount":17,"presence":"away",)"
              R"("schema":1,"thermal":"serious"})");
    EXPECT_THROW(HomeAssistantStatusExporter::statusDocument("Mac", snapshot), HomeAssistantStatusError);
}

TEST(HomeAssistantStatusExporterTests, DiscoveryDocumentsFollowTheEntityTable) {
    auto documents = HomeAssistantStatusExporter::discoveryDocuments("zolvat-mac");
    // Stops the test on a wrong count, because the payloads are picked by index further down.
    ASSERT_EQ(documents.size(), 6u);
    std::vector<std::string> topics;
    for (const auto& document : documents) {
        topics.push_back(document.topic);
        EXPECT_TRUE(document.retained);
        // 2,592,000 seconds are 30 days.
        EXPECT_EQ(document.messageExpirySeconds, 2'592'000u);
    }
    EXPECT_EQ(topics, (std::vector<std::string>{
                          "homeassistant/binary_sensor/zolvat_zolvat-mac/mission_active/config",
                          "homeassistant/sensor/zolvat_zolvat-mac/battery/config",
                          "homeassistant/sensor/zolvat_zolvat-mac/thermal/config",
                          "homeassistant/sensor/zolvat_zolvat-mac/presence/config",
                          "homeassistant/sensor/zolvat_zolvat-mac/external_displays/config",
                          "homeassistant/sensor/zolvat_zolvat-mac/peripheral_events/config",
                      }));
    // The state and availability topics in here must equal those the other two builders publish
    // to, or the entity would never receive a value.
    EXPECT_EQ(stringFromBytes(documents[0].payload),
              R"({"availability_topic":"zolvat/zolvat-mac/availability",)"
              R"("device":{"identifiers":["zolvat_zolvat-mac"],"manufacturer":"Mervadon","model":"Zolvat",)"
              R"("name":"Zolvat Mac"},"device_class":"running","expire_after":90,"name":"Mission active",)"
              R"("origin":{"name":"Zolvat"},"state_topic":"zolvat/zolvat-mac/status",)"
              R"("unique_id":"zolvat_zolvat-mac_mission_active",)"
              R"("value_template":"{{ 'ON' if value_json.missionActive else 'OFF' }}"})");
    JSONValue battery = parseJSON(stringFromBytes(documents[1].payload));
    EXPECT_EQ(battery.find("unique_id")->asString(), "zolvat_zolvat-mac_battery");
    EXPECT_EQ(battery.find("unit_of_measurement")->asString(), "%");
    // A member that does not apply is left out rather than written as null; find returns a null
    // pointer for it.
    EXPECT_EQ(battery.find("entity_category"), nullptr);
    JSONValue thermal = parseJSON(stringFromBytes(documents[2].payload));
    EXPECT_EQ(thermal.find("device_class"), nullptr);
    EXPECT_EQ(thermal.find("unit_of_measurement"), nullptr);
    EXPECT_EQ(thermal.find("entity_category")->asString(), "diagnostic");
}

TEST(HomeAssistantStatusExporterTests, AvailabilityIsRetainedOnlineOrOfflineOnTheTopicDiscoveryNames) {
    // Retained, so that a client subscribing later is given the last known availability at once.
    EXPECT_EQ(HomeAssistantStatusExporter::availabilityDocument("zolvat-mac", HomeAssistantAvailability::online),
              (HomeAssistantPublishDocument{"zolvat/zolvat-mac/availability", bytesFromString("online"), true, 2'592'000}));
    EXPECT_EQ(stringFromBytes(
                  HomeAssistantStatusExporter::availabilityDocument("mac_2", HomeAssistantAvailability::offline).payload),
              "offline");
    EXPECT_THROW(HomeAssistantStatusExporter::availabilityDocument("Zolvat-Mac", HomeAssistantAvailability::online),
                 HomeAssistantStatusError);
}

TEST(HomeAssistantStatusExporterTests, RemovalDocumentsEmptyEachDiscoveryTopic) {
    auto discovery = HomeAssistantStatusExporter::discoveryDocuments("old-mac");
    auto removal = HomeAssistantStatusExporter::discoveryRemovalDocuments("old-mac");
    ASSERT_EQ(removal.size(), discovery.size());
    // An empty retained message clears the one the broker holds for that topic, and Home Assistant
    // then drops the entity. The topics must therefore match discovery one by one; the expiry is a
    // minute instead of 30 days.
    for (std::size_t i = 0; i < removal.size(); ++i) {
        EXPECT_EQ(removal[i], (HomeAssistantPublishDocument{discovery[i].topic, {}, true, 60}));
    }
}

}  // namespace
}  // namespace zolvat
