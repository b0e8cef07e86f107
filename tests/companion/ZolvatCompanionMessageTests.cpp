/*
 * Exercises the companion message as a tagged union: the capability and idempotency key reported
 * per alternative, the limits enforced by validate(), and the exact canonical JSON. Two decoding
 * routes are compared: decodeJSON only parses, while ZolvatCompanionProtocol::decode bounds the
 * byte count, parses, then validates. The error type tells which stage refused the input:
 * DecodingError for a wrong JSON shape, ZolvatCompanionModelError for a bad size or a broken field
 * rule.
 */
#include "companion/ZolvatCompanionMessage.hpp"

#include <gtest/gtest.h>

#include "companion/ZolvatCompanionCanonicalJSON.hpp"
#include "companion/ZolvatCompanionProtocol.hpp"
#include "tests/support/ThrownCase.hpp"

namespace zolvat {
namespace {

using Message = ZolvatCompanionMessage;
using MessageCase = ZolvatCompanionModelError::Case;

// Both identifiers are dereferenced without a check, so the literals must parse. They are in upper
// case, the form the canonical encoding writes, and the expected JSON below repeats them letter
// for letter.
const UUID kMission = *UUID::fromString("6F1C3E0A-2B4D-4E8F-9A7B-1C2D3E4F5A6B");
const UUID kKey = *UUID::fromString("0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9");

Bytes bytes(std::string_view text) { return bytesFromString(text); }

// Every value here passes the receipt rules, so a test can break one field afterwards by plain
// assignment, which does not run the checks in make.
ZolvatCompanionReceiptSummary receipt(std::string name = "Render") {
    return ZolvatCompanionReceiptSummary::make(UUID(), kMission, std::move(name), "completed", 10, 20);
}

// Gives the case of the model error, or nullopt when validate() returns normally, so nullopt reads
// as "valid" in the tests below.
std::optional<MessageCase> validationFailure(const Message& message) {
    return testing::thrownCase<ZolvatCompanionModelError>([&] { message.validate(); });
}

TEST(ZolvatCompanionMessageTests, CapabilitiesAndIdempotencyKeysByCase) {
    ZolvatCompanionStatus status = ZolvatCompanionStatus::make(1, 1, std::nullopt, "quiet", false, {}, 0);
    struct Row {
        Message message;
        ZolvatCompanionCapability capability;
        std::optional<UUID> key;
    };
    // A key cannot be inferred from the capability: Status, Receipts and RequestStatus all need
    // statusReadSummary, but only RequestStatus carries a key. The pushed records have none and
    // the four requests have one.
    for (const Row& row : std::initializer_list<Row>{
             {{Message::Status{status}}, ZolvatCompanionCapability::statusReadSummary, std::nullopt},
             {{Message::Receipts{}}, ZolvatCompanionCapability::statusReadSummary, std::nullopt},
             {{Message::RequestNotification{kMission, kKey}}, ZolvatCompanionCapability::missionRequestNotify, kKey},
             {{Message::RequestDisplayWake{kMission, kKey}}, ZolvatCompanionCapability::missionRequestDisplayWake, kKey},
             {{Message::RequestEmergencyStop{kMission, kKey}}, ZolvatCompanionCapability::missionRequestEmergencyStop, kKey},
             {{Message::RequestStatus{kKey}}, ZolvatCompanionCapability::statusReadSummary, kKey},
         }) {
        EXPECT_EQ(row.message.requiredCapability(), row.capability);
        EXPECT_EQ(row.message.idempotencyKey(), row.key);
    }
}

TEST(ZolvatCompanionMessageTests, ReceiptsAreBoundedAndCheckedInOrder) {
    EXPECT_EQ(validationFailure({Message::Receipts{}}), std::nullopt);
    // Twenty receipts is the inclusive limit, and an empty list is valid too. Repeating the same
    // receipt is no error.
    EXPECT_EQ(validationFailure({Message::Receipts{std::vector(20, receipt())}}), std::nullopt);
    std::vector<ZolvatCompanionReceiptSummary> tooMany(21, receipt());
    tooMany[0].missionName = "";  // never looked at: the count fails first
    EXPECT_EQ(validationFailure({Message::Receipts{tooMany}}), MessageCase::oversized);
    // Two valid receipts come first, so this fails only if the check walks past the front of the
    // list. An outcome of 33 bytes is one over its limit.
    std::vector<ZolvatCompanionReceiptSummary> badThird(3, receipt());
    badThird[2].outcome = std::string(33, 'x');
    EXPECT_EQ(validationFailure({Message::Receipts{badThird}}), MessageCase::invalidReceipt);
    // Request identifiers are not tested.
    EXPECT_EQ(validationFailure({Message::RequestDisplayWake{UUID(), UUID()}}), std::nullopt);
}

TEST(ZolvatCompanionMessageTests, CodedForms) {
    Message request{Message::RequestStatus{kKey}};
    EXPECT_EQ(stringFromBytes(ZolvatCompanionCanonicalJSON::encode(request)),
              R"({"requestStatus":{"idempotencyKey":"0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9"}})");
    // The initializer gives the mission first, but the expected text has idempotencyKey before
    // missionID: keys are sorted by name, whatever the order of the fields.
    Message wake{Message::RequestDisplayWake{kMission, kKey}};
    EXPECT_EQ(stringFromBytes(ZolvatCompanionCanonicalJSON::encode(wake)),
              R"({"requestDisplayWake":{"idempotencyKey":"0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9",)"
              R"("missionID":"6F1C3E0A-2B4D-4E8F-9A7B-1C2D3E4F5A6B"}})");

    // No mission and no battery: both keys are left out.
    Message status{Message::Status{ZolvatCompanionStatus::make(3, 1700000000000, std::nullopt, "sustain", false, {}, 2)}};
    // The status record has no field name of its own in the message, so it sits under "_0", while
    // the request messages write their named fields directly.
    EXPECT_EQ(stringFromBytes(ZolvatCompanionCanonicalJSON::encode(status)),
              R"({"status":{"_0":{"authoritativeSequence":3,"energyProfile":"sustain","generatedAtMilliseconds":1700000000000,)"
              R"("onBattery":false,"pendingApprovalCount":2}}})");
    // UINT64_MAX shows that the sequence stays an integer in both directions. Passing through a
    // double would round 18446744073709551615 up to 2^64 and the comparison below would fail.
    Message withMission{Message::Status{ZolvatCompanionStatus::make(
        UINT64_MAX, 5,
        ZolvatCompanionMissionSummary::make(kMission, "Nightly a/b", "running", 2, 9,
                                            ZolvatCompanionProgress::make(ZolvatCompanionProgressKind::measured, 0.5, {}, 4)),
        "balanced", true, 80, 0)}};
    Bytes canonical = ZolvatCompanionCanonicalJSON::encode(withMission);
    // The slash must appear as it is, not as an escaped "\/", or the canonical bytes would differ.
    EXPECT_NE(stringFromBytes(canonical).find(R"("name":"Nightly a/b")"), std::string::npos);
    EXPECT_NE(stringFromBytes(canonical).find(R"("fraction":0.5)"), std::string::npos);
    Message decoded = ZolvatCompanionProtocol::decode<Message>(canonical);
    EXPECT_EQ(decoded, withMission);
    // Comparing the bytes again catches what equality of the values cannot, such as a number
    // written in another way the second time.
    EXPECT_EQ(ZolvatCompanionCanonicalJSON::encode(decoded), canonical);

    // An explicit null reads the same as a missing key for both optional fields. The keys are also
    // out of canonical order here, which decoding accepts.
    Message nulls = ZolvatCompanionProtocol::decode<Message>(bytes(
        R"({"status":{"_0":{"authoritativeSequence":3,"generatedAtMilliseconds":1,"mission":null,"energyProfile":"quiet",)"
        R"("onBattery":true,"batteryPercent":null,"pendingApprovalCount":0}}})"));
    const auto& read = std::get<Message::Status>(nulls.value).status;
    EXPECT_FALSE(read.mission);
    EXPECT_FALSE(read.batteryPercent);
}

TEST(ZolvatCompanionMessageTests, DecodingNeedsExactlyOneCaseKey) {
    // One text has two case keys and the other has none, and both give the same error. The status
    // payload lacks its required fields, so the keys must be counted before a payload is read;
    // otherwise a different error would appear.
    for (const char* text : {R"({"status":{"_0":{}},"receipts":{"_0":[]}})", "{}"}) {
        try {
            ZolvatCompanionProtocol::decode<Message>(bytes(text));
            ADD_FAILURE() << text;
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.kind(), DecodingError::Case::typeMismatch);
            EXPECT_EQ(error.debugDescription(), "Invalid number of keys found, expected one.");
        }
    }
    // Unknown keys are ignored at both levels: "note" does not count as a second case key and "x"
    // does not disturb the payload. The lower case identifier still equals kKey, since the
    // comparison is by value and not by text.
    Message extra = ZolvatCompanionProtocol::decode<Message>(
        bytes(R"({"note":1,"requestStatus":{"idempotencyKey":"0a1b2c3d-4e5f-4061-8273-94a5b6c7d8e9","x":2}})"));
    EXPECT_EQ(extra, (Message{Message::RequestStatus{kKey}}));
    // The missing missionID is an error of shape, so it surfaces as DecodingError before
    // validation could run.
    EXPECT_THROW(ZolvatCompanionProtocol::decode<Message>(bytes(R"({"requestNotification":{"idempotencyKey":"0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9"}})")),
                 DecodingError);
}

// The two stages are separated by breaking one rule for each. A progress record checks itself
// while it is read, so even decodeJSON throws for a fraction on activityOnly. The energy profile
// is checked only by validate().
TEST(ZolvatCompanionMessageTests, DecodingValidatesAndBadProgressFailsWhileDecoding) {
    // A bad progress is a model error even though the message decoder itself checks nothing.
    const char* badProgress =
        R"({"status":{"_0":{"authoritativeSequence":1,"generatedAtMilliseconds":1,"energyProfile":"economy","onBattery":true,)"
        R"("pendingApprovalCount":0,"mission":{"id":"6F1C3E0A-2B4D-4E8F-9A7B-1C2D3E4F5A6B","name":"n","state":"running",)"
        R"("startedAtMilliseconds":1,"leaseExpiresAtMilliseconds":1,"progress":{"kind":"activityOnly","fraction":0.5,)"
        R"("updatedAtMilliseconds":1}}}}})";
    try {
        decodeJSON<Message>(badProgress);
        ADD_FAILURE();
    } catch (const ZolvatCompanionModelError& error) {
        EXPECT_EQ(error.kind(), MessageCase::invalidProgress);
    }
    // The profile fails only in validation.
    std::string badProfile = badProgress;
    // The removed text is 15 characters long: 10 for the quoted name, 1 for the colon, 3 for the
    // number and 1 for the comma. Without it the progress is valid, and "economy" is the only
    // broken rule left.
    badProfile.replace(badProfile.find(R"("fraction":0.5,)"), 15, "");
    EXPECT_NO_THROW(decodeJSON<Message>(badProfile));
    try {
        // The case is invalidProgress again, the same as for the bad fraction, so the decodeJSON
        // call above is what proves that this failure comes from validation.
        ZolvatCompanionProtocol::decode<Message>(bytesFromString(badProfile));
        ADD_FAILURE();
    } catch (const ZolvatCompanionModelError& error) {
        EXPECT_EQ(error.kind(), MessageCase::invalidProgress);
    }
}

TEST(ZolvatCompanionProtocolTests, BoundedDecodingChecksTheSizeBeforeParsing) {
    // Only model errors are told apart here. A parse failure and a success both give nullopt, so
    // an expected oversized cannot be met by a parser that merely rejects the text.
    auto failure = [](const Bytes& data) -> std::optional<MessageCase> {
        try {
            ZolvatCompanionProtocol::decode<Message>(data);
        } catch (const ZolvatCompanionModelError& error) {
            return error.kind();
        } catch (const DecodingError&) {
            return std::nullopt;
        }
        return std::nullopt;
    };
    // Empty input is reported as oversized as well; the case covers both ends of the permitted
    // size.
    EXPECT_EQ(failure({}), MessageCase::oversized);
    // This is one byte over the limit and also broken JSON. Parsing it first would raise
    // DecodingError and the lambda would give nullopt.
    EXPECT_EQ(failure(Bytes(32769, '{')), MessageCase::oversized);
    // Trailing spaces bring a valid message to exactly 32768 bytes, which shows that the limit is
    // inclusive and that padding after the value is accepted.
    std::string text = R"({"requestStatus":{"idempotencyKey":"0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9"}})";
    text.append(32768 - text.size(), ' ');
    EXPECT_EQ(ZolvatCompanionProtocol::decode<Message>(bytesFromString(text)), (Message{Message::RequestStatus{kKey}}));
}

}  // namespace
}  // namespace zolvat
