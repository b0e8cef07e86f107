/*
 * Checks how an MQTT publication becomes a power reading, and which error case each bad
 * publication gets. Payloads are assembled as text from a map of member names to raw JSON, so a
 * test can supply a wrong type as easily as a wrong value. The helpers build on each other:
 * refusalWith changes one member, decoderPayload joins the members, and decoderRefusal decodes the
 * result and returns the case thrown, or nullopt if it was accepted. The last test covers faults
 * of the publication as a whole: size, JSON form, member names and topic.
 */
#include "core/power/ExternalPowerMQTTPayloadDecoder.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "base/JSONValue.hpp"
#include "tests/support/ThrownCase.hpp"

namespace zolvat {
namespace {

using PayloadDecoderCase = ExternalPowerMQTTIngressError::Case;

const ExternalPowerMQTTSource kPayloadDecoderSource{"meter-1", "zolvat/meter/power"};
// This evidence is not part of the payload. It is passed to decode beside it and must come out
// unchanged in the reading.
const ExternalPowerDeliveryEvidence kDelivery{MQTTPowerDeliveryQoS::atLeastOnce, false, 10};

// The member texts of a good payload, keyed by name; edits replace or remove them.
std::map<std::string, std::string> members() {
    // Each value is inserted as it stands, so JSON strings carry their own quotes: the sequence is
    // a string, while schema and watts are bare numbers.
    return {{"schema", "1"},
            {"message_id", "\"aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee\""},
            {"meter_id", "\"meter-1\""},
            {"sequence", "\"42\""},
            {"captured_at", "\"2027-01-01T00:00:00Z\""},
            {"watts", "0"}};
}

Bytes decoderPayload(const std::map<std::string, std::string>& values) {
    std::string text = "{";
    // The text is longer than the opening brace only once a member has been added, so every member
    // but the first gets a comma before it. The map yields its keys in sorted order, which puts
    // captured_at first.
    for (const auto& [key, value] : values) text += (text.size() > 1 ? "," : "") + ("\"" + key + "\":" + value);
    return bytesFromString(text + "}");
}

// Topic and source default to a matching pair, so a caller that gives only bytes tests the payload
// alone.
std::optional<PayloadDecoderCase> decoderRefusal(const Bytes& bytes, const std::string& topic = kPayloadDecoderSource.topic,
                            const ExternalPowerMQTTSource& source = kPayloadDecoderSource) {
    return testing::thrownCase<ExternalPowerMQTTIngressError>([&] {
        ExternalPowerMQTTPayloadDecoder::decode(bytes, topic, source, kDelivery);
    });
}

// Starts from a fresh good payload on each call, so the edited member is the only possible reason
// for a refusal.
std::optional<PayloadDecoderCase> refusalWith(const std::string& key, const std::string& value) {
    auto values = members();
    values[key] = value;
    return decoderRefusal(decoderPayload(values));
}

TEST(ExternalPowerMQTTPayloadDecoderTests, DecodesTheSixMembers) {
    auto reading = ExternalPowerMQTTPayloadDecoder::decode(decoderPayload(members()), kPayloadDecoderSource.topic, kPayloadDecoderSource, kDelivery);
    EXPECT_EQ(reading, (ExternalPowerReading{1, *UUID::fromString("aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee"), "meter-1",
                                             42, *Date::fromISO8601("2027-01-01T00:00:00Z"), 0, kDelivery}));
    auto values = members();
    values["captured_at"] = "\"2027-01-01T00:00:00.250+01:00\"";
    // A negative power decodes without complaint; the qualification policy is what refuses values
    // below zero.
    values["watts"] = "-3.5";
    reading = ExternalPowerMQTTPayloadDecoder::decode(decoderPayload(values), kPayloadDecoderSource.topic, kPayloadDecoderSource, kDelivery);
    // Midnight at an offset of +01:00 is 23:00 UTC on the day before, and the .250 fraction must
    // survive as a quarter of a second.
    EXPECT_EQ(reading.capturedAt, *Date::fromISO8601("2026-12-31T23:00:00Z") + 0.25);
    EXPECT_EQ(reading.watts, -3.5);
}

TEST(ExternalPowerMQTTPayloadDecoderTests, RefusesMembersOutsideTheirRules) {
    struct Row {
        const char* key;
        std::string value;
        // Left as nullopt when the value must be accepted.
        std::optional<PayloadDecoderCase> expected;
    };
    // Schema is compared as a number, so 1.0 passes as 1. A message identifier needs lower case
    // and hyphens, even where another spelling names the same UUID. A well-formed but different
    // meter is a mismatch, not an invalid name. A sequence is a string of digits without sign,
    // fraction or leading zero; 18446744073709551615 is 2^64 - 1, and larger numbers must be
    // refused instead of wrapping round. A capture date needs both the T and a time zone.
    for (const Row& row : std::vector<Row>{
             {"schema", "1.0", std::nullopt},
             {"schema", "2", PayloadDecoderCase::invalidSchema},
             {"schema", "\"1\"", PayloadDecoderCase::invalidSchema},
             {"schema", "true", PayloadDecoderCase::invalidSchema},
             {"message_id", "\"AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE\"", PayloadDecoderCase::invalidMessageIdentifier},
             {"message_id", "\"aaaaaaaabbbbccccddddeeeeeeeeeeee\"", PayloadDecoderCase::invalidMessageIdentifier},
             {"message_id", "\"{aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee}\"", PayloadDecoderCase::invalidMessageIdentifier},
             {"message_id", "7", PayloadDecoderCase::invalidMessageIdentifier},
             {"meter_id", "\"meter-2\"", PayloadDecoderCase::meterMismatch},
             {"meter_id", "\"" + std::string(49, 'm') + "\"", PayloadDecoderCase::invalidMeterIdentifier},
             {"meter_id", "\"meter.1\"", PayloadDecoderCase::invalidMeterIdentifier},
             {"meter_id", "1", PayloadDecoderCase::invalidMeterIdentifier},
             {"sequence", "\"0\"", std::nullopt},
             {"sequence", "\"18446744073709551615\"", std::nullopt},
             {"sequence", "\"18446744073709551616\"", PayloadDecoderCase::invalidSequence},
             {"sequence", "\"100000000000000000000\"", PayloadDecoderCase::invalidSequence},
             {"sequence", "\"007\"", PayloadDecoderCase::invalidSequence},
             {"sequence", "\"\"", PayloadDecoderCase::invalidSequence},
             {"sequence", "\"+7\"", PayloadDecoderCase::invalidSequence},
             {"sequence", "\"7.0\"", PayloadDecoderCase::invalidSequence},
             {"sequence", "7", PayloadDecoderCase::invalidSequence},
             {"captured_at", "\"2027-01-01 00:00:00\"", PayloadDecoderCase::invalidCaptureDate},
             {"captured_at", "\"2027-01-01T00:00:00\"", PayloadDecoderCase::invalidCaptureDate},
             {"captured_at", "1", PayloadDecoderCase::invalidCaptureDate},
             {"watts", "\"3\"", PayloadDecoderCase::invalidWatts},
             {"watts", "false", PayloadDecoderCase::invalidWatts},
         }) {
        EXPECT_EQ(refusalWith(row.key, row.value), row.expected) << row.key << " " << row.value;
    }
}

TEST(ExternalPowerMQTTPayloadDecoderTests, RefusesThePublicationBeforeItsMembers) {
    EXPECT_EQ(decoderRefusal(Bytes{}), PayloadDecoderCase::payloadEmpty);
    // 4097 letters are not JSON either, so this result shows that the length is checked before the
    // text is parsed.
    EXPECT_EQ(decoderRefusal(Bytes(4097, 'x')), PayloadDecoderCase::payloadTooLarge);
    // An array is valid JSON, but it gets the same case as truncated text because the payload must
    // be an object.
    EXPECT_EQ(decoderRefusal(bytesFromString("[1]")), PayloadDecoderCase::invalidJSON);
    EXPECT_EQ(decoderRefusal(bytesFromString("{\"schema\":")), PayloadDecoderCase::invalidJSON);
    auto extra = members();
    extra["unit"] = "2";  // not a number-type check first: the names decide
    extra["schema"] = "true";
    EXPECT_EQ(decoderRefusal(decoderPayload(extra)), PayloadDecoderCase::unexpectedFields);
    auto missing = members();
    // A missing member gives the same case as an extra one.
    missing.erase("watts");
    EXPECT_EQ(decoderRefusal(decoderPayload(missing)), PayloadDecoderCase::unexpectedFields);
    EXPECT_EQ(decoderRefusal(decoderPayload(members()), "zolvat/other"), PayloadDecoderCase::unexpectedTopic);
    // Topic and source agree here, so a mismatch cannot be the reason. MQTT reserves # for
    // subscription filters, and a publication may not use it in its topic.
    EXPECT_EQ(decoderRefusal(decoderPayload(members()), "zolvat/#", {"meter-1", "zolvat/#"}), PayloadDecoderCase::invalidTopic);
}

}  // namespace
}  // namespace zolvat
