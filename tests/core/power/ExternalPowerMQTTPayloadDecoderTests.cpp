#include "core/power/ExternalPowerMQTTPayloadDecoder.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "base/JSONValue.hpp"
#include "tests/support/ThrownCase.hpp"

namespace zolvat {
namespace {

using Case = ExternalPowerMQTTIngressError::Case;

const ExternalPowerMQTTSource kSource{"meter-1", "zolvat/meter/power"};
const ExternalPowerDeliveryEvidence kDelivery{MQTTPowerDeliveryQoS::atLeastOnce, false, 10};

// The member texts of a good payload, keyed by name; edits replace or remove them.
std::map<std::string, std::string> members() {
    return {{"schema", "1"},
            {"message_id", "\"aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee\""},
            {"meter_id", "\"meter-1\""},
            {"sequence", "\"42\""},
            {"captured_at", "\"2027-01-01T00:00:00Z\""},
            {"watts", "0"}};
}

Bytes payload(const std::map<std::string, std::string>& values) {
    std::string text = "{";
    for (const auto& [key, value] : values) text += (text.size() > 1 ? "," : "") + ("\"" + key + "\":" + value);
    return bytesFromString(text + "}");
}

std::optional<Case> refusal(const Bytes& bytes, const std::string& topic = kSource.topic,
                            const ExternalPowerMQTTSource& source = kSource) {
    return testing::thrownCase<ExternalPowerMQTTIngressError>([&] {
        ExternalPowerMQTTPayloadDecoder::decode(bytes, topic, source, kDelivery);
    });
}

std::optional<Case> refusalWith(const std::string& key, const std::string& value) {
    auto values = members();
    values[key] = value;
    return refusal(payload(values));
}

TEST(ExternalPowerMQTTPayloadDecoderTests, DecodesTheSixMembers) {
    auto reading = ExternalPowerMQTTPayloadDecoder::decode(payload(members()), kSource.topic, kSource, kDelivery);
    EXPECT_EQ(reading, (ExternalPowerReading{1, *UUID::fromString("aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee"), "meter-1",
                                             42, *Date::fromISO8601("2027-01-01T00:00:00Z"), 0, kDelivery}));
    auto values = members();
    values["captured_at"] = "\"2027-01-01T00:00:00.250+01:00\"";
    values["watts"] = "-3.5";
    reading = ExternalPowerMQTTPayloadDecoder::decode(payload(values), kSource.topic, kSource, kDelivery);
    EXPECT_EQ(reading.capturedAt, *Date::fromISO8601("2026-12-31T23:00:00Z") + 0.25);
    EXPECT_EQ(reading.watts, -3.5);
}

TEST(ExternalPowerMQTTPayloadDecoderTests, RefusesMembersOutsideTheirRules) {
    struct Row {
        const char* key;
        std::string value;
        std::optional<Case> expected;
    };
    for (const Row& row : std::vector<Row>{
             {"schema", "1.0", std::nullopt},
             {"schema", "2", Case::invalidSchema},
             {"schema", "\"1\"", Case::invalidSchema},
             {"schema", "true", Case::invalidSchema},
             {"message_id", "\"AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE\"", Case::invalidMessageIdentifier},
             {"message_id", "\"aaaaaaaabbbbccccddddeeeeeeeeeeee\"", Case::invalidMessageIdentifier},
             {"message_id", "\"{aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee}\"", Case::invalidMessageIdentifier},
             {"message_id", "7", Case::invalidMessageIdentifier},
             {"meter_id", "\"meter-2\"", Case::meterMismatch},
             {"meter_id", "\"" + std::string(49, 'm') + "\"", Case::invalidMeterIdentifier},
             {"meter_id", "\"meter.1\"", Case::invalidMeterIdentifier},
             {"meter_id", "1", Case::invalidMeterIdentifier},
             {"sequence", "\"0\"", std::nullopt},
             {"sequence", "\"18446744073709551615\"", std::nullopt},
             {"sequence", "\"18446744073709551616\"", Case::invalidSequence},
             {"sequence", "\"100000000000000000000\"", Case::invalidSequence},
             {"sequence", "\"007\"", Case::invalidSequence},
             {"sequence", "\"\"", Case::invalidSequence},
             {"sequence", "\"+7\"", Case::invalidSequence},
             {"sequence", "\"7.0\"", Case::invalidSequence},
             {"sequence", "7", Case::invalidSequence},
             {"captured_at", "\"2027-01-01 00:00:00\"", Case::invalidCaptureDate},
             {"captured_at", "\"2027-01-01T00:00:00\"", Case::invalidCaptureDate},
             {"captured_at", "1", Case::invalidCaptureDate},
             {"watts", "\"3\"", Case::invalidWatts},
             {"watts", "false", Case::invalidWatts},
         }) {
        EXPECT_EQ(refusalWith(row.key, row.value), row.expected) << row.key << " " << row.value;
    }
}

TEST(ExternalPowerMQTTPayloadDecoderTests, RefusesThePublicationBeforeItsMembers) {
    EXPECT_EQ(refusal(Bytes{}), Case::payloadEmpty);
    EXPECT_EQ(refusal(Bytes(4097, 'x')), Case::payloadTooLarge);
    EXPECT_EQ(refusal(bytesFromString("[1]")), Case::invalidJSON);
    EXPECT_EQ(refusal(bytesFromString("{\"schema\":")), Case::invalidJSON);
    auto extra = members();
    extra["unit"] = "2";  // not a number-type check first: the names decide
    extra["schema"] = "true";
    EXPECT_EQ(refusal(payload(extra)), Case::unexpectedFields);
    auto missing = members();
    missing.erase("watts");
    EXPECT_EQ(refusal(payload(missing)), Case::unexpectedFields);
    EXPECT_EQ(refusal(payload(members()), "zolvat/other"), Case::unexpectedTopic);
    EXPECT_EQ(refusal(payload(members()), "zolvat/#", {"meter-1", "zolvat/#"}), Case::invalidTopic);
}

}  // namespace
}  // namespace zolvat
