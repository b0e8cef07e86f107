/*
 * Turns an instance identifier and a status snapshot into MQTT topics and payloads. The discovery
 * documents tell Home Assistant which topic to listen to and which key of the status JSON each
 * entity reads, so the entity table and the status document must change together. Documents are
 * built only after the identifier has been validated, while the two topic functions just join
 * text. Removal reuses the discovery documents, which keeps both on the same topics.
 */
#include "core/power/HomeAssistantStatusExporter.hpp"

#include <array>
#include <optional>

#include "base/JSONValue.hpp"
#include "base/LocalizedStrings.hpp"

namespace zolvat::HomeAssistantStatusExporter {

namespace {
using StatusExportCase = HomeAssistantStatusError::Case;

// One row yields one discovery topic and one discovery payload. The views point at string
// literals, so a row must not be filled from temporary strings.
struct EntityDefinition {
    std::string_view component;
    std::string_view objectID;
    std::string_view name;
    std::string_view valueTemplate;
    // For this and the next two members, an absent value leaves the key out of the payload
    // altogether.
    std::optional<std::string_view> deviceClass;
    std::optional<std::string_view> unit;
    std::optional<std::string_view> category;
};

// Each template names a key written by statusDocument, and renaming it on one side alone leaves
// the entity without a value. Changing a component or object ID moves the discovery topic, so
// removal would no longer reach documents retained under the old one. The first template yields ON
// or OFF because those are the default payloads of a binary sensor.
const std::array<EntityDefinition, 6> kEntities{{
    {"binary_sensor", "mission_active", "Mission active", "{{ 'ON' if value_json.missionActive else 'OFF' }}",
     "running", std::nullopt, std::nullopt},
    {"sensor", "battery", "Battery", "{{ value_json.batteryPercent }}", "battery", "%", std::nullopt},
    {"sensor", "thermal", "Thermal state", "{{ value_json.thermal }}", std::nullopt, std::nullopt, "diagnostic"},
    {"sensor", "presence", "Presence", "{{ value_json.presence }}", std::nullopt, std::nullopt, "diagnostic"},
    {"sensor", "external_displays", "External displays", "{{ value_json.externalDisplayCount }}", std::nullopt,
     std::nullopt, "diagnostic"},
    {"sensor", "peripheral_events", "Peripheral lifecycle events", "{{ value_json.peripheralEventCount }}",
     std::nullopt, std::nullopt, "diagnostic"},
}};

// Compact, sorted, "/" as is; the broker and Home Assistant read it, so it stays small.
Bytes payload(const JSONObject& object) {
    std::string text = writeJSON(JSONValue(object), JSONWriteOptions{.sortedKeys = true, .prettyPrinted = false, .escapeSlashes = false});
    // Counts serialized bytes, not characters. The limit equals the packet encoder's payload
    // limit, so a document that passes here is not refused there for its payload size.
    if (text.size() > maximumPayloadBytes) throw HomeAssistantStatusError(StatusExportCase::payloadTooLarge);
    return bytesFromString(text);
}

// For "mac-1" and the battery row this gives "homeassistant/sensor/zolvat_mac-1/battery/config". A
// valid identifier has no "/", "+" or "#", so it cannot add topic levels or wildcards.
std::string discoveryTopic(std::string_view identifier, const EntityDefinition& entity) {
    return "homeassistant/" + std::string(entity.component) + "/zolvat_" + std::string(identifier) + "/" +
           std::string(entity.objectID) + "/config";
}

JSONObject discoveryJSON(std::string_view identifier, const EntityDefinition& entity) {
    std::string id(identifier);
    JSONObject object{
        {"name", std::string(entity.name)},
        {"unique_id", "zolvat_" + id + "_" + std::string(entity.objectID)},
        {"state_topic", stateTopic(identifier)},
        {"value_template", std::string(entity.valueTemplate)},
        // The defaults "online" and "offline" are the payloads of this topic.
        {"availability_topic", availabilityTopic(identifier)},
    };
    if (entity.deviceClass) object.set("device_class", std::string(*entity.deviceClass));
    if (entity.unit) object.set("unit_of_measurement", std::string(*entity.unit));
    if (entity.category) object.set("entity_category", std::string(*entity.category));
    // The same device identifier in every row's document makes Home Assistant group the entities
    // under one device.
    object.set("device", JSONObject{{"identifiers", JSONValue::Array{"zolvat_" + id}},
                                    {"name", localizedString("Zolvat Mac")},
                                    {"manufacturer", "Mervadon"},
                                    {"model", "Zolvat"}});
    // Equals the expiry of the status message: after 90 seconds without a new state Home Assistant
    // shows the entity as unavailable, so status must be published more often than that.
    object.set("expire_after", 90);
    object.set("origin", JSONObject{{"name", "Zolvat"}});
    return object;
}
}  // namespace

void validateInstanceIdentifier(std::string_view instanceIdentifier) {
    // 48 bytes pass and 49 fail. Since only lower case is accepted, "mac-1" is valid and "Mac-1"
    // is not; bytes of non-ASCII characters match none of the ranges.
    bool valid = !instanceIdentifier.empty() && instanceIdentifier.size() <= 48;
    for (unsigned char byte : instanceIdentifier) {
        if (!((byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || byte == '-' || byte == '_')) valid = false;
    }
    if (!valid) throw HomeAssistantStatusError(StatusExportCase::invalidInstanceIdentifier);
}

// Does not check the identifier; the document builders do that before they use the topic.
std::string stateTopic(std::string_view instanceIdentifier) {
    return "zolvat/" + std::string(instanceIdentifier) + "/status";
}

std::string availabilityTopic(std::string_view instanceIdentifier) {
    return "zolvat/" + std::string(instanceIdentifier) + "/availability";
}

HomeAssistantPublishDocument availabilityDocument(std::string_view instanceIdentifier,
                                                  HomeAssistantAvailability availability) {
    validateInstanceIdentifier(instanceIdentifier);
    // The payload is the bare word, not JSON. It is retained but carries the discovery expiry of
    // 2,592,000 seconds, or 30 days, after which the broker drops it unless it is published again.
    return HomeAssistantPublishDocument{
        availabilityTopic(instanceIdentifier),
        bytesFromString(availability == HomeAssistantAvailability::online ? "online" : "offline"), true,
        discoveryMessageExpirySeconds};
}

HomeAssistantPublishDocument statusDocument(std::string_view instanceIdentifier,
                                            const HomeAssistantStatusSnapshot& snapshot) {
    validateInstanceIdentifier(instanceIdentifier);
    JSONObject object{
        {"schema", static_cast<long long>(snapshot.schema)},
        {"capturedAt", snapshot.capturedAt.iso8601String()},
        {"missionActive", snapshot.missionActive},
        {"batteryPercent", static_cast<long long>(snapshot.batteryPercent)},
        {"onBattery", snapshot.onBattery},
        {"thermal", std::string(toString(snapshot.thermal))},
        {"presence", std::string(toString(snapshot.presence))},
        {"externalDisplayCount", static_cast<long long>(snapshot.externalDisplayCount)},
        {"peripheralEventCount", static_cast<long long>(snapshot.peripheralEventCount)},
    };
    // Not retained, so a new subscriber waits for the next status and is not handed an old one.
    return HomeAssistantPublishDocument{stateTopic(instanceIdentifier), payload(object), false,
                                        statusMessageExpirySeconds};
}

std::vector<HomeAssistantPublishDocument> discoveryDocuments(std::string_view instanceIdentifier) {
    validateInstanceIdentifier(instanceIdentifier);
    std::vector<HomeAssistantPublishDocument> documents;
    for (const EntityDefinition& entity : kEntities) {
        documents.push_back(HomeAssistantPublishDocument{discoveryTopic(instanceIdentifier, entity),
                                                         payload(discoveryJSON(instanceIdentifier, entity)), true,
                                                         discoveryMessageExpirySeconds});
    }
    return documents;
}

std::vector<HomeAssistantPublishDocument> discoveryRemovalDocuments(std::string_view instanceIdentifier) {
    // Also validates the identifier. The full payloads are built and then dropped, so an
    // identifier whose discovery documents cannot be built cannot be removed either.
    std::vector<HomeAssistantPublishDocument> documents = discoveryDocuments(instanceIdentifier);
    for (HomeAssistantPublishDocument& document : documents) {
        // The retained flag set by discoveryDocuments must stay: without it an empty payload is an
        // ordinary message and the broker keeps the stored document.
        document.payload.clear();
        document.messageExpirySeconds = removalMessageExpirySeconds;
    }
    return documents;
}

}  // namespace zolvat::HomeAssistantStatusExporter
