/*
 * Pins the JSON form of helper requests, responses and guardian relay evidence, and what the
 * reader accepts or refuses. Exact strings fix key names and key order on the writing side, while
 * round trips show that reading restores an equal value. The reader judges only shape and known
 * names; whether a version or a combination of fields is acceptable is left to the validator.
 */
#include "core/helper/HardwareHelperResponse.hpp"

#include <gtest/gtest.h>

#include "tests/support/ThrownCase.hpp"

namespace zolvat {
namespace {

const Date kHelperResponseNow(800'000'000);

// Gives the case of the DecodingError that the read throws. An empty optional equals no case, so
// comparing the result with an expected case fails when there is none.
std::optional<DecodingError::Case> responseDecodingFailure(auto&& read) {
    return testing::thrownCase<DecodingError>(read);
}

// A request is an object with exactly one known key. Unknown keys such as "note" are not counted,
// and fields inside the payload are ignored, but the payload itself must be an object: 1 or "x" is
// a type mismatch.
TEST(HardwareHelperRequestTests, CodedAsOneCaseKeyHoldingAnObject) {
    EXPECT_EQ(encodeJSON(HardwareHelperRequest::readSensors), R"({"readSensors":{}})");
    EXPECT_EQ(decodeJSON<HardwareHelperRequest>(R"({"health":{},"note":1})"), HardwareHelperRequest::health);
    EXPECT_EQ(decodeJSON<HardwareHelperRequest>(R"({"guardianRecoveryShape":{"x":true}})"),
              HardwareHelperRequest::guardianRecoveryShape);

    for (std::string_view text : {R"({"health":{},"readSensors":{}})", R"({})"}) {
        // Caught by hand because the description is checked as well as the case. Two known keys
        // and no key at all give the same message.
        try {
            decodeJSON<HardwareHelperRequest>(text);
            ADD_FAILURE() << text;
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.kind(), DecodingError::Case::typeMismatch);
            EXPECT_EQ(error.debugDescription(), "Invalid number of keys found, expected one.");
        }
    }
    for (std::string_view text : {R"({"health":1})", R"({"health":"x"})"}) {
        EXPECT_EQ(responseDecodingFailure([&] { decodeJSON<HardwareHelperRequest>(text); }), DecodingError::Case::typeMismatch);
    }
}

TEST(HardwareHelperResponseTests, EveryCaseRoundTrips) {
    FanGuardianHealth health{5, "7", UUID::random(), true, FanGuardianRecoveryReadState::candidateReadQualified,
                             FanGuardianJournalState::absent};
    // One value for each kind of response; a new kind has to be added here by hand to be covered.
    // Keep the rejection last, since the exact string below is compared with responses.back().
    std::vector<HardwareHelperResponse> responses{
        HardwareHelperResponse::health(9, "19", UUID::random()),
        HardwareHelperResponse::guardianHealth(FanGuardianRelayEvidence::verified(health, kHelperResponseNow)),
        HardwareHelperResponse::guardianRecoveryShape(FanGuardianRecoveryShapeRelayEvidence::unavailable(kHelperResponseNow)),
        HardwareHelperResponse::capabilities(HardwareHelperCapabilities::transportOnly()),
        HardwareHelperResponse::sensorSnapshot(HardwareSensorSnapshot::unavailable(kHelperResponseNow)),
        HardwareHelperResponse::rejected(HardwareHelperRejectionCode::replayedRequest),
    };
    for (const auto& response : responses) {
        EXPECT_EQ(decodeJSON<HardwareHelperResponse>(encodeJSON(response)), response) << encodeJSON(response);
    }
    EXPECT_EQ(encodeJSON(responses.back()), R"({"rejected":{"reason":"replayedRequest"}})");
    auto id = *UUID::fromString("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(encodeJSON(HardwareHelperResponse::health(9, "19", id)),
              R"({"health":{"protocolVersion":9,"build":"19","instanceID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"}})");
    // The version is the validator's to judge, not the reader's.
    EXPECT_EQ(decodeJSON<HardwareHelperResponse>(
                  R"({"health":{"protocolVersion":8,"build":"19","instanceID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"}})"),
              HardwareHelperResponse::health(8, "19", id));
}

// Labelled payloads are read by their label, so "_0" does not stand in for "reason", and a health
// record without its instanceID is refused. Code names are case-sensitive: "ReplayedRequest" is
// corrupt data, not a missing key.
TEST(HardwareHelperResponseTests, ReadingRefusesMissingPayloadKeysAndUnknownCodes) {
    EXPECT_EQ(responseDecodingFailure([] { decodeJSON<HardwareHelperResponse>(R"({"rejected":{"_0":"replayedRequest"}})"); }),
              DecodingError::Case::keyNotFound);
    EXPECT_EQ(responseDecodingFailure([] { decodeJSON<HardwareHelperResponse>(R"({"health":{"protocolVersion":9,"build":"19"}})"); }),
              DecodingError::Case::keyNotFound);
    EXPECT_EQ(responseDecodingFailure([] { decodeJSON<HardwareHelperResponse>(R"({"rejected":{"reason":"ReplayedRequest"}})"); }),
              DecodingError::Case::dataCorrupted);
}

TEST(HardwareHelperResponseTests, CapabilityMatricesCompareByContentNotCodedOrder) {
    auto response = HardwareHelperResponse::capabilities(HardwareHelperCapabilities::transportOnly());
    JSONValue coded = encodeToJSONValue(response);
    // Reverse the pairs of the flat key/value arrays.
    JSONValue& matrix = *coded.asObject().find("capabilities")->asObject().find("_0");
    for (const char* key : {"values", "assessments"}) {
        // A reference into the coded document, so assigning to it at the end of the loop changes
        // what is decoded below.
        auto& array = matrix.asObject().find(key)->asArray();
        JSONValue::Array reversed;
        // Walks back two entries at a time and keeps each key before its value: [a, 1, b, 2, c, 3]
        // becomes [c, 3, b, 2, a, 1]. The index is unsigned, so the test for at least 2 also keeps
        // i - 2 from wrapping on an empty array.
        for (std::size_t i = array.size(); i >= 2; i -= 2) {
            reversed.push_back(array[i - 2]);
            reversed.push_back(array[i - 1]);
        }
        array = reversed;
    }
    EXPECT_EQ(decodeFromJSONValue<HardwareHelperResponse>(coded), response);
}

TEST(FanGuardianRelayEvidenceTests, AbsentRecordIsLeftOutAndNullReadsAsAbsent) {
    auto unavailable = FanGuardianRelayEvidence::unavailable(kHelperResponseNow);
    // The missing health record is left out, not written as null, although the reader takes null
    // for the same thing.
    EXPECT_EQ(encodeJSON(unavailable), R"({"state":"unavailable","observedAt":800000000})");
    EXPECT_EQ(decodeJSON<FanGuardianRelayEvidence>(R"({"state":"unavailable","observedAt":800000000,"health":null})"),
              unavailable);
    // A verified relay without health reads; only the validator refuses it.
    auto verified = decodeJSON<FanGuardianRelayEvidence>(R"({"state":"verified","observedAt":800000000})");
    EXPECT_EQ(verified.state, FanGuardianRelayState::verified);
    EXPECT_FALSE(verified.health);
    EXPECT_EQ(responseDecodingFailure([] { decodeJSON<FanGuardianRecoveryShapeRelayEvidence>(R"({"state":"Verified","observedAt":1})"); }),
              DecodingError::Case::dataCorrupted);
}

}  // namespace
}  // namespace zolvat
