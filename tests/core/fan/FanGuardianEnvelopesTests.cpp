/*
 * Pins the JSON form of guardian requests, responses and the evidence they carry, mostly by
 * encoding a value, decoding it and comparing. Hand-written texts cover what the encoder would not
 * produce, such as two cases in one request or a missing field. Some types decode without judging
 * their values, while the recovery shape report refuses bad content during decoding and the
 * profile authority has a separate isValid check.
 */
#include "core/fan/FanGuardianEnvelopes.hpp"

#include <gtest/gtest.h>

#include "tests/core/fan/FanGuardianFixtures.hpp"

namespace zolvat {
namespace {

using testing_fan::guardianHealth;
using testing_fan::readOnlyReport;

const UUID kGuardianEnvelopeRequestID = *UUID::fromString("12345678-1234-4234-8234-123456789ABC");

// The request part is spliced in as raw JSON while the rest of the envelope stays valid, so a
// decoding failure can be put down to that part.
std::string requestEnvelopeText(const std::string& request) {
    return R"({"requestID":"12345678-1234-4234-8234-123456789ABC","protocolVersion":5,"sentAt":100,"request":)" +
           request + "}";
}

// Returns the error's description, or the word decoded when nothing was thrown. Comparing with
// EXPECT_NE against that word therefore means that some DecodingError occurred, whatever its text;
// other exception types pass through and fail the test.
std::string envelopeDecodingFailure(const std::string& text) {
    try {
        decodeJSON<FanGuardianRequestEnvelope>(text);
    } catch (const DecodingError& error) {
        return error.debugDescription();
    }
    return "decoded";
}

TEST(FanGuardianEnvelopesTests, EveryCaseRoundTrips) {
    AuthenticatedFanControllerHeartbeat heartbeat{UUID::random(), UUID::random(), Date(50)};
    for (const auto& request : {FanGuardianRequest::health(), FanGuardianRequest::recoveryShape(),
                                FanGuardianRequest::controllerHeartbeat(heartbeat),
                                FanGuardianRequest::emergencyRestore(UUID::random())}) {
        // The quarter second checks that fractions of a second survive the round trip.
        FanGuardianRequestEnvelope envelope{kGuardianEnvelopeRequestID, 5, Date(100.25), request};
        EXPECT_EQ(decodeJSON<FanGuardianRequestEnvelope>(encodeJSON(envelope)), envelope);
    }
    FanGuardianRecoveryShapeEvidence evidence{"7", UUID::random(), readOnlyReport(Date(99))};
    for (const auto& response :
         {FanGuardianResponse::health(guardianHealth()), FanGuardianResponse::recoveryShape(evidence),
          FanGuardianResponse::rejected(FanGuardianRejectionCode::replayedRequest)}) {
        FanGuardianResponseEnvelope envelope{kGuardianEnvelopeRequestID, 5, Date(101), response};
        EXPECT_EQ(decodeJSON<FanGuardianResponseEnvelope>(encodeJSON(envelope)), envelope);
    }
}

TEST(FanGuardianEnvelopesTests, CodedFormOfTheCases) {
    EXPECT_EQ(encodeJSON(FanGuardianRequest::health()), R"({"health":{}})");
    UUID journal = *UUID::fromString("00000000-0000-4000-8000-0000000000AA");
    // A labelled payload is coded under its own name, here journalID, while an unlabelled one such
    // as the rejection code goes under _0. Both sides of the connection depend on these exact
    // keys.
    EXPECT_EQ(encodeJSON(FanGuardianRequest::emergencyRestore(journal)),
              R"({"emergencyRestore":{"journalID":"00000000-0000-4000-8000-0000000000AA"}})");
    EXPECT_EQ(encodeJSON(FanGuardianResponse::rejected(FanGuardianRejectionCode::requestExpired)),
              R"({"rejected":{"_0":"requestExpired"}})");
}

TEST(FanGuardianEnvelopesTests, RequestCaseKeyRules) {
    const std::string kOneKey = "Invalid number of keys found, expected one.";
    // Two known cases and no case at all give the same error, since a request must name exactly
    // one.
    EXPECT_EQ(envelopeDecodingFailure(requestEnvelopeText(R"({"health":{},"recoveryShape":{}})")), kOneKey);
    EXPECT_EQ(envelopeDecodingFailure(requestEnvelopeText("{}")), kOneKey);
    // Unknown keys are ignored both beside the case and inside its payload. The key other is not
    // counted, so this text still holds one case.
    EXPECT_EQ(decodeJSON<FanGuardianRequestEnvelope>(requestEnvelopeText(R"({"health":{"x":1},"other":2})")).request,
              FanGuardianRequest::health());
    EXPECT_NE(envelopeDecodingFailure(requestEnvelopeText(R"({"health":"now"})")), "decoded");
    // The journal identifier is valid but stands under _0 instead of journalID, so it is not
    // found.
    EXPECT_NE(envelopeDecodingFailure(requestEnvelopeText(
                  R"({"emergencyRestore":{"_0":"00000000-0000-4000-8000-0000000000AA"}})")),
              "decoded");
    // The heartbeat lacks its leaseID, and the failure inside the payload must make the whole
    // envelope fail.
    EXPECT_NE(envelopeDecodingFailure(requestEnvelopeText(R"({"controllerHeartbeat":{"_0":{"controllerInstanceID":)"
                                                  R"("00000000-0000-4000-8000-0000000000AA","observedAt":1}}})")),
              "decoded");
}

TEST(FanGuardianEnvelopesTests, RejectionCodeIsCaseSensitive) {
    std::string text = encodeJSON(FanGuardianResponseEnvelope{
        kGuardianEnvelopeRequestID, 5, Date(1), FanGuardianResponse::rejected(FanGuardianRejectionCode::replayedRequest)});
    // Decoding the untouched text first proves that the later failure comes from the one changed
    // letter.
    EXPECT_NO_THROW(decodeJSON<FanGuardianResponseEnvelope>(text));
    text.replace(text.find("replayedRequest"), 1, "R");
    EXPECT_THROW(decodeJSON<FanGuardianResponseEnvelope>(text), DecodingError);
}

TEST(FanGuardianEnvelopesTests, JournalStateFollowsThePhaseName) {
    using P = FanRecoveryJournalPhase;
    for (P phase : {P::prepared, P::boostActive, P::restorationPending, P::restoredVerified, P::unsafeLocked}) {
        // The two enumerations are separate types, so this catches a phase mapped to a journal
        // state of another name.
        EXPECT_EQ(toString(journalState(phase)), toString(phase));
    }
    FanGuardianHealth other = guardianHealth();
    other.journalState = FanGuardianJournalState::invalid;
    EXPECT_NE(other, guardianHealth());
}

TEST(FanGuardianEnvelopesTests, ShapeReportDecodingRefusesAnythingButReadOnlyEvidence) {
    auto report = readOnlyReport(Date(10));
    EXPECT_EQ(decodeJSON<FanRecoveryShapeDiscoveryReport>(encodeJSON(report)), report);
    // Each entry breaks one rule of an otherwise valid report. The force-test pair is broken from
    // both sides: a data type without the key, and a key without its data type.
    std::vector<std::pair<const char*, std::function<void(FanRecoveryShapeDiscoveryReport&)>>> breaches{
        {"authorises", [](auto& r) { r.canAuthorizeControl = true; }},
        {"wrote", [](auto& r) { r.writesPerformed = true; }},
        {"three passes", [](auto& r) { r.readPassCount = 3; }},
        {"schema 2", [](auto& r) { r.schemaVersion = 2; }},
        {"force type without force key", [](auto& r) { r.forceTestBehavior = FanForceTestBehavior::absent; }},
        {"force key without type", [](auto& r) { r.forceTestDataType.reset(); }},
        {"model with slash", [](auto& r) { r.modelIdentifier = "Mac16/6"; }},
        {"nine fans", [](auto& r) { r.fanCount = 9; }},
    };
    for (const auto& [name, change] : breaches) {
        // A fresh copy for each entry keeps one breach from hiding another.
        auto broken = report;
        change(broken);
        try {
            // Encoding does not check the report, which is what lets a broken one reach the
            // decoder.
            decodeJSON<FanRecoveryShapeDiscoveryReport>(encodeJSON(broken));
            ADD_FAILURE() << name;
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.debugDescription(), "Invalid read-only fan recovery shape report") << name;
            // The error names schemaVersion whichever field was at fault, so a report with nine
            // fans is also reported under that key.
            EXPECT_EQ(describeCodingPath(error.codingPath()), "schemaVersion") << name;
        }
    }
}

TEST(FanGuardianEnvelopesTests, ModeEvidenceAndHeartbeatCarryValuesUnjudged) {
    // The values contradict each other on purpose: fan 1 is listed twice in the second list and is
    // missing from the first, which holds 0 and 2. Decoding must keep them as they are.
    FanRecoveryModeEvidence odd{{0, 2}, {1, 1}, Date(3)};
    EXPECT_EQ(decodeJSON<FanRecoveryModeEvidence>(encodeJSON(odd)), odd);
    // The order within a list counts for equality, so 0, 1 and 1, 0 differ.
    EXPECT_NE((FanRecoveryModeEvidence{{0, 1}, {0, 1}, Date(3)}), (FanRecoveryModeEvidence{{0, 1}, {1, 0}, Date(3)}));
    EXPECT_THROW(decodeJSON<AuthenticatedFanControllerHeartbeat>(
                     R"({"controllerInstanceID":"00000000-0000-4000-8000-0000000000AA","observedAt":1})"),
                 DecodingError);
    EXPECT_NO_THROW(decodeJSON<AuthenticatedFanControllerHeartbeat>(
        R"({"controllerInstanceID":"00000000-0000-4000-8000-0000000000AA",)"
        R"("leaseID":"00000000-0000-4000-8000-0000000000AB","observedAt":1,"extra":true})"));
}

TEST(FanGuardianEnvelopesTests, ProfileAuthorityValidityAndModeKeys) {
    FanRecoveryProfileAuthority authority{"Mac16,6", 2, std::string(64, 'a'), std::string(64, 'b'), "25E100", "7"};
    EXPECT_TRUE(authority.isValid());
    // Each change starts from the valid authority above. The two digests must differ and use
    // lowercase hex, a build of 33 characters is too long, and spaces or slashes are not allowed
    // in it.
    std::vector<std::function<void(FanRecoveryProfileAuthority&)>> breaches{
        [](auto& a) { a.qualificationCampaignDigest = a.validatedProfileDigest; },
        [](auto& a) { a.guardianBuild = "7 1"; },
        [](auto& a) { a.guardianBuild = "7/1"; },
        [](auto& a) { a.operatingSystemBuild = std::string(33, '2'); },
        [](auto& a) { a.fanCount = 9; },
        [](auto& a) { a.modelIdentifier = ""; },
        [](auto& a) { a.validatedProfileDigest = std::string(64, 'A'); },
    };
    for (std::size_t i = 0; i < breaches.size(); ++i) {
        auto broken = authority;
        breaches[i](broken);
        EXPECT_FALSE(broken.isValid()) << i;
    }
    EXPECT_EQ(decodeJSON<FanRecoveryProfileAuthority>(encodeJSON(authority)), authority);
    EXPECT_EQ(modeKey(FanModeKeyVariant::lowercaseM, 0), "F0md");
    EXPECT_EQ(modeKey(FanModeKeyVariant::uppercaseM, 7), "F7Md");
    // The fan index takes a single digit in the four-character key. Index 7 is the last that
    // yields one; 8 and -1 give no key instead of a malformed one.
    EXPECT_EQ(modeKey(FanModeKeyVariant::uppercaseM, 8), std::nullopt);
    EXPECT_EQ(modeKey(FanModeKeyVariant::uppercaseM, -1), std::nullopt);
}

}  // namespace
}  // namespace zolvat
