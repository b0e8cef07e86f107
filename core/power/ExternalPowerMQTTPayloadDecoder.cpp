/*
 * Checks a JSON payload from the outside in and builds an ExternalPowerReading from it. Size and
 * topic are tested before parsing, the set of field names before any field is looked up, and then
 * each value in turn. The first failure throws, so a partly filled reading is never returned. The
 * configured source decides which topic and meter are accepted, while the delivery evidence is
 * passed through unjudged.
 */
#include "core/power/ExternalPowerMQTTPayloadDecoder.hpp"

#include <array>
#include <cmath>
#include <optional>
#include <set>

#include "base/ASCII.hpp"
#include "base/ByteText.hpp"
#include "base/JSONValue.hpp"
#include "base/RecordCoding.hpp"
#include "core/power/MQTT5Packets.hpp"
#include "core/power/TokenCharacters.hpp"

namespace zolvat {

namespace {

const auto kSourceFields = recordFields<ExternalPowerMQTTSource>(
    field("meterIdentifier", &ExternalPowerMQTTSource::meterIdentifier),
    field("topic", &ExternalPowerMQTTSource::topic));

using PayloadIngressCase = ExternalPowerMQTTIngressError::Case;
[[noreturn]] void refusePayload(PayloadIngressCase kind) { throw ExternalPowerMQTTIngressError(kind); }

// Accepts only the canonical decimal form, so each number has one spelling: "0" and "42" parse,
// while "", "042", "+42" and "4.2" give nullopt. Twenty characters is the length of the largest
// 64-bit value, 18446744073709551615.
std::optional<std::uint64_t> parseSequence(const std::string& text) {
    if (text.empty() || text.size() > 20) return std::nullopt;
    if (text[0] == '0' && text != "0") return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tests for overflow before multiplying, because unsigned arithmetic would wrap silently.
        // With value 1844674407370955161, a final digit 5 gives a limit of 1844674407370955161 and
        // passes; a 6 lowers the limit to 1844674407370955160 and is refused.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}
}  // namespace

void Coding<ExternalPowerMQTTSource>::encode(Encoder& encoder, const ExternalPowerMQTTSource& value) {
    kSourceFields.encode(encoder, value);
}

ExternalPowerMQTTSource Coding<ExternalPowerMQTTSource>::decode(const Decoder& decoder) {
    return kSourceFields.decode(decoder);
}

namespace ExternalPowerMQTTPayloadDecoder {

bool isValidMeterTopic(std::string_view topic) { return isValidTopic(topic); }

bool isValidMeterIdentifier(std::string_view meterIdentifier) { return isValidToken(meterIdentifier, 48); }

ExternalPowerReading decode(const Bytes& payload, std::string_view topic, const ExternalPowerMQTTSource& source,
                            const ExternalPowerDeliveryEvidence& delivery) {
    if (payload.empty()) refusePayload(PayloadIngressCase::payloadEmpty);
    if (payload.size() > maximumPayloadBytes) refusePayload(PayloadIngressCase::payloadTooLarge);
    if (!isValidMeterTopic(source.topic)) refusePayload(PayloadIngressCase::invalidTopic);
    // The match is exact, byte for byte, and comes after the configured topic has itself been
    // validated.
    if (topic != source.topic) refusePayload(PayloadIngressCase::unexpectedTopic);

    JSONValue document;
    try {
        document = parseJSON(textView(payload));
    } catch (const JSONError&) {
        refusePayload(PayloadIngressCase::invalidJSON);
    }
    if (!document.isObject()) refusePayload(PayloadIngressCase::invalidJSON);
    const JSONObject& object = document.asObject();
    static const std::set<std::string, std::less<>> kNames{"schema", "message_id", "meter_id",
                                                          "sequence", "captured_at", "watts"};
    std::set<std::string, std::less<>> names;
    for (const auto& member : object) names.insert(member.first);
    // Equality refuses a missing name as well as an extra one. It also guarantees that each find
    // below has a member to return, which is why those results are dereferenced without a check.
    if (names != kNames) refusePayload(PayloadIngressCase::unexpectedFields);

    const JSONValue& schema = *object.find("schema");
    if (!schema.isNumber() || schema.asNumber() != 1.0 || (schema.isInteger() && schema.asInteger() != 1)) {
        refusePayload(PayloadIngressCase::invalidSchema);
    }

    const JSONValue& messageID = *object.find("message_id");
    std::optional<UUID> uuid;
    if (messageID.isString() && messageID.asString().size() == 36 &&
        asciiLowercased(messageID.asString()) == messageID.asString()) {
        uuid = UUID::fromString(messageID.asString());
    }
    // Formatting the parsed UUID again and comparing it with the text leaves one accepted spelling
    // per identifier: 36 characters, lower case.
    if (!uuid || asciiLowercased(uuid->uuidString()) != messageID.asString()) refusePayload(PayloadIngressCase::invalidMessageIdentifier);

    const JSONValue& meter = *object.find("meter_id");
    if (!meter.isString() || !isValidMeterIdentifier(meter.asString())) refusePayload(PayloadIngressCase::invalidMeterIdentifier);
    if (meter.asString() != source.meterIdentifier) refusePayload(PayloadIngressCase::meterMismatch);

    const JSONValue& sequenceValue = *object.find("sequence");
    std::optional<std::uint64_t> sequence;
    // The sequence must be a JSON string; a bare number leaves it empty and is refused. A number
    // read as a double would be exact only up to 2^53.
    if (sequenceValue.isString()) sequence = parseSequence(sequenceValue.asString());
    if (!sequence) refusePayload(PayloadIngressCase::invalidSequence);

    const JSONValue& capturedValue = *object.find("captured_at");
    std::optional<Date> capturedAt;
    if (capturedValue.isString()) capturedAt = Date::fromISO8601(capturedValue.asString(), true);
    if (!capturedAt) refusePayload(PayloadIngressCase::invalidCaptureDate);

    const JSONValue& watts = *object.find("watts");
    if (!watts.isNumber() || !std::isfinite(watts.asNumber())) refusePayload(PayloadIngressCase::invalidWatts);

    // The literal 1 is the schema version checked above. Negative or very large watts still pass
    // here and are refused by the qualification.
    return ExternalPowerReading{1, *uuid, meter.asString(), *sequence, *capturedAt, watts.asNumber(), delivery};
}

}  // namespace ExternalPowerMQTTPayloadDecoder

}  // namespace zolvat
