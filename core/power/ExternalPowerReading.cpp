/*
 * Converts the external meter records to and from their coded form. Reading and delivery evidence
 * are written key by key, with the evidence nested inside the reading, while the calibration uses
 * one field table for both directions. Decoding checks that values fit their types, not that they
 * make sense: a negative wattage or an unsupported schema version decodes and is left to the later
 * checks. A key changed in a hand-written encode must be changed in its decode too.
 */
#include "core/power/ExternalPowerReading.hpp"

#include <array>
#include <limits>

#include "base/RecordCoding.hpp"

namespace zolvat {

namespace {
// Kept in the order of the enumerators, one name for each; a new enumerator needs its name at the
// same position.
constexpr std::array<std::string_view, 3> kVerificationNames{"unverified", "userDocumented", "independentlyVerified"};

// Reads at the full 64-bit width and checks the limit before the caller narrows the value. With a
// 32-bit maximum, 4294967295 passes, but 4294967296 is reported as corrupt instead of becoming 0
// in the cast.
std::uint64_t decodeUnsigned(const Decoder& decoder, std::string_view key, std::uint64_t maximum) {
    std::uint64_t value = decoder.decode<std::uint64_t>(key);
    if (value > maximum) {
        // Builds a decoder for the member itself, so the error's path names the offending key and
        // not just the record around it.
        Decoder(*decoder.value().find(key), decoder.options(), decoder.pathAppending(CodingKey::key(key)))
            .dataCorrupted("Number " + std::to_string(value) + " is out of range.");
    }
    return static_cast<std::uint64_t>(value);
}

// Encoding and decoding both go through this table, so a field added here is covered in both
// directions and the keys cannot drift apart.
const auto kCalibrationFields = recordFields<ExternalPowerCalibration>(
    field("meterIdentifier", &ExternalPowerCalibration::meterIdentifier),
    field("certificateSHA256", &ExternalPowerCalibration::certificateSHA256),
    field("calibratedAt", &ExternalPowerCalibration::calibratedAt),
    field("validUntil", &ExternalPowerCalibration::validUntil),
    field("minimumWatts", &ExternalPowerCalibration::minimumWatts),
    field("maximumWatts", &ExternalPowerCalibration::maximumWatts),
    field("absoluteUncertaintyWatts", &ExternalPowerCalibration::absoluteUncertaintyWatts));
}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(ExternalCalibrationVerification, kVerificationNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(ExternalCalibrationVerification)

std::optional<MQTTPowerDeliveryQoS> mqttPowerDeliveryQoS(std::int64_t rawValue) {
    if (rawValue == 1) return MQTTPowerDeliveryQoS::atLeastOnce;
    if (rawValue == 2) return MQTTPowerDeliveryQoS::exactlyOnce;
    // QoS 0, at most once, has no enumerator and is refused like any other number: a reading must
    // come with acknowledged delivery.
    return std::nullopt;
}

void Coding<MQTTPowerDeliveryQoS>::encode(Encoder& encoder, const MQTTPowerDeliveryQoS& value) {
    encoder.encode(static_cast<std::int64_t>(value));
}

MQTTPowerDeliveryQoS Coding<MQTTPowerDeliveryQoS>::decode(const Decoder& decoder) {
    std::int64_t raw = decoder.decodeInt64();
    auto qos = mqttPowerDeliveryQoS(raw);
    // The dereference below relies on dataCorrupted not returning.
    if (!qos) decoder.dataCorrupted("Cannot initialize MQTTPowerDeliveryQoS from invalid Int value " + std::to_string(raw));
    return *qos;
}

void Coding<ExternalPowerDeliveryEvidence>::encode(Encoder& encoder, const ExternalPowerDeliveryEvidence& value) {
    encoder.encode("qos", value.qos);
    encoder.encode("retained", value.retained);
    // Widened to a signed 64-bit integer, which holds any 32-bit expiry without loss.
    encoder.encode("messageExpirySeconds", static_cast<std::int64_t>(value.messageExpirySeconds));
}

ExternalPowerDeliveryEvidence Coding<ExternalPowerDeliveryEvidence>::decode(const Decoder& decoder) {
    ExternalPowerDeliveryEvidence evidence;
    evidence.qos = decoder.decode<MQTTPowerDeliveryQoS>("qos");
    evidence.retained = decoder.decode<bool>("retained");
    // The cast cannot truncate, because decodeUnsigned has already refused anything above the
    // 32-bit maximum.
    evidence.messageExpirySeconds =
        static_cast<std::uint32_t>(decodeUnsigned(decoder, "messageExpirySeconds", std::numeric_limits<std::uint32_t>::max()));
    return evidence;
}

void Coding<ExternalPowerReading>::encode(Encoder& encoder, const ExternalPowerReading& value) {
    encoder.encode("schemaVersion", value.schemaVersion);
    encoder.encode("messageID", value.messageID);
    encoder.encode("meterIdentifier", value.meterIdentifier);
    encoder.encode("sequence", value.sequence);
    encoder.encode("capturedAt", value.capturedAt);
    encoder.encode("watts", value.watts);
    encoder.encode("delivery", value.delivery);
}

ExternalPowerReading Coding<ExternalPowerReading>::decode(const Decoder& decoder) {
    ExternalPowerReading reading;
    // Kept as found, even when it is not 1; the qualification policy refuses other versions.
    reading.schemaVersion = decoder.decode<std::int64_t>("schemaVersion");
    reading.messageID = decoder.decode<UUID>("messageID");
    reading.meterIdentifier = decoder.decode<std::string>("meterIdentifier");
    reading.sequence = decoder.decode<std::uint64_t>("sequence");
    reading.capturedAt = decoder.decode<Date>("capturedAt");
    reading.watts = decoder.decode<double>("watts");
    reading.delivery = decoder.decode<ExternalPowerDeliveryEvidence>("delivery");
    return reading;
}

void Coding<ExternalPowerCalibration>::encode(Encoder& encoder, const ExternalPowerCalibration& value) {
    kCalibrationFields.encode(encoder, value);
}

ExternalPowerCalibration Coding<ExternalPowerCalibration>::decode(const Decoder& decoder) {
    return kCalibrationFields.decode(decoder);
}

}  // namespace zolvat
