/*
 * Exercises the journal codec against fixed JSON text, one well-formed journal and small edits of
 * it. The helpers form a path: validJournal is encoded to text, parsed into a JSONObject, changed
 * by a test, written back and handed to decode, whose error is caught and returned as a value to
 * compare. Clock times are passed in explicitly, based on kJournalNow, so results don't depend on
 * when the tests run. Some refusals come from the codec's own checks on size, syntax and fields,
 * others from the journal validator, carried inside a codec error.
 */
#include "core/fan/FanRecoveryJournalCodec.hpp"

#include <gtest/gtest.h>

#include "base/JSONValue.hpp"
#include "tests/core/fan/FanRecoveryJournalFixtures.hpp"

namespace zolvat {
namespace {

using testing_fan::kJournalNow;
using testing_fan::validJournal;
using JournalCodecCase = FanRecoveryJournalCodecError::Case;

// An empty result means the text decoded. The journal itself is dropped, and an exception of
// another type passes through and fails the test.
std::optional<FanRecoveryJournalCodecError> journalDecodeFailure(const std::string& text) {
    try {
        FanRecoveryJournalCodec::decode(bytesFromString(text), kJournalNow);
    } catch (const FanRecoveryJournalCodecError& error) {
        return error;
    }
    return std::nullopt;
}

std::string encoded(const FanRecoveryJournal& journal) {
    return stringFromBytes(FanRecoveryJournalCodec::encode(journal, kJournalNow));
}

// The encoded journal as a JSON object to edit.
JSONObject encodedObject() { return parseJSON(encoded(validJournal())).asObject(); }

// Goes through the JSON writer rather than the codec, so an edited object that is no longer a
// valid journal can still be turned into text.
std::string written(const JSONObject& object) { return writeJSON(JSONValue(object)); }

TEST(FanRecoveryJournalCodecTests, EncodingIsCompactSortedAndInMilliseconds) {
    FanRecoveryJournal journal = validJournal();
    std::string text = encoded(journal);
    // The dates can be checked against kJournalNow: the lease starts ten seconds earlier,
    // 1790000000000 - 10000 = 1789999990000, and ends 590 seconds later, at 1790000590000.
    // restorationVerifiedAt is unset in the fixture and is left out of the text altogether, not
    // written as null.
    EXPECT_EQ(text,
              R"({"authorityCampaignDigest":")" + std::string(64, 'd') + R"(","boostRequestDigest":")" +
                  std::string(64, 'c') +
                  R"(","bootIdentifier":"boot-4F2A.1_x","controllerInstanceID":"AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE",)"
                  R"("createdAt":1790000000000,"fanIndices":[0,1],"fanSetDigest":")" +
                  std::string(64, 'a') +
                  R"(","guardianBuild":"7","helperBuild":"19","journalID":"11111111-2222-4333-8444-555555555555",)"
                  R"("lease":{"expiresAt":1790000590000,"id":"99999999-8888-4777-8666-555555555555","issuedAt":1789999990000},)"
                  R"("modelIdentifier":"Mac16,6","operatingSystemBuild":"25E100","phase":"boostActive","recoveryProfileDigest":")" +
                  std::string(64, 'b') + R"(","restorationAttemptCount":0,"schemaVersion":2,"updatedAt":1790000000000})");
    EXPECT_EQ(FanRecoveryJournalCodec::decode(bytesFromString(text), kJournalNow), journal);

    journal.phase = FanRecoveryJournalPhase::restoredVerified;
    journal.restorationAttemptCount = 2;
    journal.restorationVerifiedAt = kJournalNow;
    // Half a second is 500 whole milliseconds, so the date survives the round trip exactly. It
    // also lies slightly ahead of the clock given to the codec, which is tolerated.
    journal.updatedAt = kJournalNow + 0.5;
    EXPECT_EQ(FanRecoveryJournalCodec::decode(FanRecoveryJournalCodec::encode(journal, kJournalNow), kJournalNow), journal);
}

TEST(FanRecoveryJournalCodecTests, AnyLayoutDecodesAndReencodesCanonically) {
    std::string pretty = writeJSON(JSONValue(encodedObject()), JSONWriteOptions{.sortedKeys = false, .prettyPrinted = true});
    FanRecoveryJournal journal = FanRecoveryJournalCodec::decode(bytesFromString(pretty), kJournalNow);
    EXPECT_EQ(encoded(journal), encoded(validJournal()));

    JSONObject withNull = encodedObject();
    // A null is accepted here because the field is optional. The refusal table below shows that
    // null for the required createdAt is malformed.
    withNull.set("restorationVerifiedAt", nullptr);
    EXPECT_EQ(journalDecodeFailure(written(withNull)), std::nullopt);
}

TEST(FanRecoveryJournalCodecTests, RefusalsInStepOrder) {
    auto edited = [](auto change) {
        JSONObject object = encodedObject();
        change(object);
        return written(object);
    };
    // Returns a reference into the object, so a change made through it reaches the text that is
    // written. The object must still hold its lease.
    auto lease = [](JSONObject& object) -> JSONObject& { return object.find("lease")->asObject(); };
    // The pairs fix which check speaks first. 16385 spaces are one byte over the bound and count
    // as oversized, not malformed. The duplicate key "a" gives malformed even though "a" is no
    // journal field either, so duplicates are caught before the field names are compared. A null
    // lease counts as a field mismatch, whereas a wrong type in schemaVersion is malformed.
    const std::vector<std::pair<std::string, JournalCodecCase>> cases{
        {"", JournalCodecCase::empty},
        {std::string(16385, ' '), JournalCodecCase::oversized},
        {"[]", JournalCodecCase::malformed},
        {"{", JournalCodecCase::malformed},
        {"{}", JournalCodecCase::unexpectedFields},
        {edited([](JSONObject& o) { o.set("extra", 1); }), JournalCodecCase::unexpectedFields},
        {edited([](JSONObject& o) { o.erase("helperBuild"); }), JournalCodecCase::unexpectedFields},
        {edited([&](JSONObject& o) { lease(o).set("fourth", 1); }), JournalCodecCase::unexpectedFields},
        {edited([](JSONObject& o) { o.set("lease", nullptr); }), JournalCodecCase::unexpectedFields},
        {edited([](JSONObject& o) { o.set("phase", "BoostActive"); }), JournalCodecCase::malformed},
        {edited([](JSONObject& o) { o.set("journalID", "not-a-uuid"); }), JournalCodecCase::malformed},
        {edited([](JSONObject& o) { o.set("schemaVersion", "2"); }), JournalCodecCase::malformed},
        {edited([](JSONObject& o) { o.set("createdAt", nullptr); }), JournalCodecCase::malformed},
        {edited([](JSONObject& o) { o.set("fanIndices", JSONValue::Array{JSONValue(0.5)}); }), JournalCodecCase::malformed},
        {R"({"a":1,"a":2})", JournalCodecCase::malformed},
    };
    for (const auto& [text, expected] : cases) {
        auto failure = journalDecodeFailure(text);
        ASSERT_TRUE(failure.has_value()) << text.substr(0, 80);
        EXPECT_EQ(failure->kind(), expected) << text.substr(0, 80);
    }
}

TEST(FanRecoveryJournalCodecTests, SizeBoundIsInclusive) {
    std::string text = encoded(validJournal());
    // Spaces after a JSON value are legal, so padding changes the size alone and brings the text
    // to exactly 16384 bytes. The encoded journal must be shorter than that, or the unsigned
    // subtraction would wrap.
    text.append(16384 - text.size(), ' ');
    EXPECT_EQ(journalDecodeFailure(text), std::nullopt);
}

TEST(FanRecoveryJournalCodecTests, ValidatorRunsBothWays) {
    FanRecoveryJournal journal = validJournal();
    // Half a second over the 900-second limit for a lease; the other fields stay valid, so
    // invalidLease can have no other cause.
    journal.lease.expiresAt = journal.lease.issuedAt + 900.5;
    try {
        FanRecoveryJournalCodec::encode(journal, kJournalNow);
        FAIL() << "encoded an invalid journal";
    } catch (const FanRecoveryJournalCodecError& error) {
        EXPECT_EQ(error, FanRecoveryJournalCodecError::validation(FanRecoveryJournalValidationError::invalidLease));
    }
    // A journal stamped by a clock now behind it is refused on reading too.
    std::string text = encoded(validJournal());
    // Seen from three seconds earlier, createdAt and updatedAt both lie in the future by more than
    // the tolerated skew.
    EXPECT_THROW(FanRecoveryJournalCodec::decode(bytesFromString(text), kJournalNow - 3), FanRecoveryJournalCodecError);
    // Swaps the three characters "7" for the four characters "7 " inside the quotes, so the
    // guardian build gains a space. The text remains valid JSON with the right fields, which lets
    // it get as far as the validator.
    auto failure = journalDecodeFailure(std::string(text).replace(text.find("\"7\""), 3, "\"7 \""));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->validationError(), FanRecoveryJournalValidationError::invalidGuardianBuild);
}

}  // namespace
}  // namespace zolvat
