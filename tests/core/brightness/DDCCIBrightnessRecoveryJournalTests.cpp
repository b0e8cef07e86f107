/*
 * Pins down the journal's stored form, the rules a journal must meet, the keyed identity of a
 * display and the decision taken for one entry. Encoding refuses an invalid journal and otherwise
 * yields one canonical byte sequence, on which the journal's hash can rest. Decoding separates
 * errors of size, JSON shape, schema version and value. The helpers build a valid journal around
 * kDDCNow, and the tests change it in small steps and expect a particular error.
 */
#include "core/brightness/DDCCIBrightnessRecoveryJournal.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "core/brightness/DDCCIBrightnessRecoveryPolicy.hpp"
#include "tests/core/brightness/DDCCIBrightnessTestFixtures.hpp"

namespace zolvat {
namespace {

using DDCJournalCase = DDCCIBrightnessRecoveryCodecError::Case;
using DDCJournalPhase = DDCCIBrightnessRecoveryPhase;
using testing::kDDCNow;

std::string journalIdentity(char c) { return std::string(64, c); }

// Acquired 60 s before kDDCNow, while ddcRecoveryJournal is updated 10 s before it, so the
// defaults keep the rule that an entry may not be acquired after the journal's update.
DDCCIBrightnessRecoveryEntry entry(char c, std::uint16_t original = 30, std::uint16_t target = 70, std::uint16_t maximum = 100,
                                   Date at = kDDCNow - 60) {
    return {journalIdentity(c), original, target, maximum, DDCJournalPhase::active, at};
}

DDCCIBrightnessRecoveryJournal ddcRecoveryJournal(std::vector<DDCCIBrightnessRecoveryEntry> entries = {entry('a')},
                                       std::string boot = "boot-1700000000-12", Date updatedAt = kDDCNow - 10) {
    return DDCCIBrightnessRecoveryJournal(1, std::move(boot), updatedAt, std::move(entries));
}

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }
std::string textOf(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Fails if nothing is thrown or the kind differs. An exception of another type is not caught here
// and reaches GoogleTest, which fails the test.
void expectRecoveryCodecError(const std::function<void()>& operation, DDCJournalCase expected) {
    try {
        operation();
        ADD_FAILURE() << "no error";
    } catch (const DDCCIBrightnessRecoveryCodecError& error) {
        EXPECT_EQ(error.kind(), expected) << error.what();
    }
}

TEST(DDCCIBrightnessRecoveryJournalTests, EncodesCanonicallyAndDecodesBackToTheSameBytes) {
    // Passed as b, a on purpose: the constructor sorts by identity. The second entry uses the
    // smallest valid range, values 0 and 1 with a maximum of 1.
    const DDCCIBrightnessRecoveryJournal written = ddcRecoveryJournal({entry('b'), entry('a', 0, 1, 1)});
    EXPECT_EQ(written.entries.front().displayIdentityHMACSHA256, journalIdentity('a'));
    const Bytes bytes = DDCCIBrightnessRecoveryCodec::encode(written, kDDCNow);
    const std::string text = textOf(bytes);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    // With position 0, rfind can match only at the start, so this is a prefix test. It fixes the
    // alphabetical key order and the absence of spaces, without which equal journals could differ
    // in their bytes.
    EXPECT_EQ(text.rfind("{\"bootIdentifier\":\"boot-1700000000-12\",\"entries\":[{\"acquiredAt\":", 0), 0u) << text;
    // The update lies 10 s before kDDCNow and is stored in whole milliseconds, hence 10000. The
    // closing brace shows that it is the last key.
    EXPECT_NE(text.find("\"updatedAt\":" + std::to_string(kDDCNow.millisecondsSince1970() - 10000) + "}"), std::string::npos) << text;

    const DDCCIBrightnessRecoveryJournal decoded = DDCCIBrightnessRecoveryCodec::decode(bytes, kDDCNow);
    EXPECT_EQ(decoded, written);
    EXPECT_EQ(DDCCIBrightnessRecoveryCodec::encode(decoded, kDDCNow), bytes);
    EXPECT_EQ(DDCCIBrightnessRecoveryCodec::journalSHA256(written, kDDCNow)->size(), 64u);
    // An update time 60 s ahead makes the journal invalid, and an invalid journal has no hash.
    EXPECT_EQ(DDCCIBrightnessRecoveryCodec::journalSHA256(ddcRecoveryJournal({}, "boot-1", kDDCNow + 60), kDDCNow), std::nullopt);
}

TEST(DDCCIBrightnessRecoveryJournalTests, ValidationRules) {
    std::vector<DDCCIBrightnessRecoveryEntry> sixteen;
    for (char c : std::string("0123456789abcdef")) sixteen.push_back(entry(c));
    EXPECT_TRUE(DDCCIBrightnessRecoveryCodec::validate(ddcRecoveryJournal(sixteen), kDDCNow));
    auto seventeen = sixteen;
    seventeen.push_back(entry('0'));
    // Sixty-three zeros and a 1 differ from the other sixteen identities and are still lower-case
    // hex, so the number of entries is the only rule broken.
    seventeen.back().displayIdentityHMACSHA256[63] = '1';

    DDCCIBrightnessRecoveryJournal unsorted = ddcRecoveryJournal({entry('a'), entry('b')});
    // Swapped after construction, because the constructor would have sorted them again.
    std::swap(unsorted.entries[0], unsorted.entries[1]);
    std::string upper = journalIdentity('a');
    upper[0] = 'A';

    // Several rows sit just past a limit. An entry acquired at -9.999 s is 1 ms later than the
    // update at -10 s, 5.001 s ahead is 1 ms too far, and 101 is one above the maximum of 100. The
    // duplicate row relies on the constructor keeping both entries, so that validation has to find
    // them.
    const std::vector<std::pair<const char*, DDCCIBrightnessRecoveryJournal>> invalid = {
        {"17 entries", ddcRecoveryJournal(seventeen)},
        {"unsorted", unsorted},
        {"duplicate identity", ddcRecoveryJournal({entry('a'), entry('a')})},
        {"63 characters", ddcRecoveryJournal({{std::string(63, 'a'), 30, 70, 100, DDCJournalPhase::active, kDDCNow - 60}})},
        {"upper case", ddcRecoveryJournal({{upper, 30, 70, 100, DDCJournalPhase::active, kDDCNow - 60}})},
        {"maximum 0", ddcRecoveryJournal({entry('a', 0, 0, 0)})},
        {"original above maximum", ddcRecoveryJournal({entry('a', 101, 70)})},
        {"target above maximum", ddcRecoveryJournal({entry('a', 30, 101)})},
        {"original equals target", ddcRecoveryJournal({entry('a', 70, 70)})},
        {"acquired after update", ddcRecoveryJournal({entry('a', 30, 70, 100, kDDCNow - 9.999)})},
        {"5.001 s ahead", ddcRecoveryJournal({}, "boot-1", kDDCNow + 5.001)},
        {"81-byte boot", ddcRecoveryJournal({}, std::string(81, 'b'))},
        {"empty boot", ddcRecoveryJournal({}, "")},
        {"boot with colon", ddcRecoveryJournal({}, "boot:1")},
    };
    for (const auto& [name, j] : invalid) {
        EXPECT_FALSE(DDCCIBrightnessRecoveryCodec::validate(j, kDDCNow)) << name;
        // The init capture is needed because a structured binding cannot be captured by name
        // before C++20. Encoding must refuse whatever validate() rejects, or an invalid journal
        // could reach the disk.
        expectRecoveryCodecError([&j = j] { DDCCIBrightnessRecoveryCodec::encode(j, kDDCNow); }, DDCJournalCase::malformed);
    }
    // The accepted side of two limits: a boot identifier of 80 bytes and an update exactly 5 s
    // ahead.
    EXPECT_TRUE(DDCCIBrightnessRecoveryCodec::validate(ddcRecoveryJournal({}, std::string(80, 'b'), kDDCNow + 5), kDDCNow));
}

TEST(DDCCIBrightnessRecoveryJournalTests, DecodingRefusals) {
    const std::string valid = textOf(DDCCIBrightnessRecoveryCodec::encode(ddcRecoveryJournal(), kDDCNow));
    // Edits the first match in a valid encoding and leaves the rest intact. The text in from must
    // occur there: otherwise find gives npos and replace throws std::out_of_range.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = valid;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    // Size is judged before content: 32769 spaces are oversized, while 32768 get past the limit
    // and fail as JSON. Unknown keys and wrong container types count as unexpectedFields. Version
    // 2 is an unsupported schema, but a version written as a string is malformed, and so is 65536,
    // one more than 16 bits can hold.
    const std::vector<std::pair<std::string, DDCJournalCase>> cases = {
        {"", DDCJournalCase::malformed},
        {std::string(32769, ' '), DDCJournalCase::oversized},
        {std::string(32768, ' '), DDCJournalCase::unexpectedFields},
        {"not json", DDCJournalCase::unexpectedFields},
        {replaced("{\"bootIdentifier\"", "{\"note\":1,\"bootIdentifier\""), DDCJournalCase::unexpectedFields},
        {replaced("\"phase\"", "\"extra\":1,\"phase\""), DDCJournalCase::unexpectedFields},
        {"{\"bootIdentifier\":\"b\",\"entries\":null,\"schemaVersion\":1,\"updatedAt\":0}", DDCJournalCase::unexpectedFields},
        {"{\"bootIdentifier\":\"b\",\"entries\":[1],\"schemaVersion\":1,\"updatedAt\":0}", DDCJournalCase::unexpectedFields},
        {replaced("\"schemaVersion\":1", "\"schemaVersion\":2"), DDCJournalCase::unsupportedSchema},
        {replaced("\"schemaVersion\":1", "\"schemaVersion\":\"1\""), DDCJournalCase::malformed},
        {replaced("\"maximumValue\":100", "\"maximumValue\":65536"), DDCJournalCase::malformed},
        {replaced("\"phase\":\"active\"", "\"phase\":\"done\""), DDCJournalCase::malformed},
    };
    for (const auto& [text, expected] : cases) {
        expectRecoveryCodecError([&text = text] { DDCCIBrightnessRecoveryCodec::decode(bytesOf(text), kDDCNow); }, expected);
    }
}

TEST(DDCCIDisplayRecoveryIdentityTests, KeyedIdentityNeedsACompleteIdentityAndAProperKey) {
    const Bytes key(32, 7);
    const auto id = DDCCIDisplayRecoveryIdentity::hmacSHA256(0x10AC, 0xA0B1, 123456, key);
    ASSERT_TRUE(id);
    EXPECT_EQ(id->size(), 64u);
    EXPECT_EQ(DDCCIDisplayRecoveryIdentity::hmacSHA256(0x10AC, 0xA0B1, 123456, key), id);
    // The same numbers with the last two exchanged: position counts, so the identity is not just a
    // function of which numbers occur.
    EXPECT_NE(DDCCIDisplayRecoveryIdentity::hmacSHA256(0x10AC, 123456, 0xA0B1, key), id);
    EXPECT_NE(DDCCIDisplayRecoveryIdentity::hmacSHA256(0x10AC, 0xA0B1, 123456, Bytes(32, 8)), id);
    // Keys of 32 and 64 bytes are accepted; 31 and 65, one step outside, give no identity. A zero
    // as third number gives none either, even with a proper key.
    EXPECT_TRUE(DDCCIDisplayRecoveryIdentity::hmacSHA256(1, 2, 3, Bytes(64, 1)));
    EXPECT_FALSE(DDCCIDisplayRecoveryIdentity::hmacSHA256(1, 2, 0, key));
    EXPECT_FALSE(DDCCIDisplayRecoveryIdentity::hmacSHA256(1, 2, 3, Bytes(31, 1)));
    EXPECT_FALSE(DDCCIDisplayRecoveryIdentity::hmacSHA256(1, 2, 3, Bytes(65, 1)));
}

TEST(DDCCIBrightnessRecoveryPolicyTests, BootAndIdentityOutrankTheReading) {
    using Decision = DDCCIBrightnessRecoveryDecision;
    using D = Decision::Case;
    // By the defaults of entry() the original is 30, the target 70 and the maximum 100.
    const DDCCIBrightnessRecoveryEntry e = entry('a');
    const std::string boot = "boot-1";
    auto decide = [&](std::optional<std::string> currentBoot, std::optional<std::string> display,
                      std::optional<DDCCIBrightnessReading> reading) {
        return DDCCIBrightnessRecoveryPolicy::decide(e, boot, currentBoot, display, reading);
    };
    const auto same = journalIdentity('a');
    // At 70 the display still shows the target, so 30 is to be put back. At 30 there is nothing
    // left to write, at 50 something else has set the value, and 70 of 255 is on another scale, so
    // the number can't be compared.
    EXPECT_EQ(decide(boot, same, DDCCIBrightnessReading{70, 100}), Decision::restoreOriginal(30));
    EXPECT_EQ(decide(boot, same, DDCCIBrightnessReading{30, 100}), Decision::of(D::clearWithoutWrite));
    EXPECT_EQ(decide(boot, same, DDCCIBrightnessReading{50, 100}), Decision::of(D::relinquishExternalOverride));
    EXPECT_EQ(decide(boot, same, DDCCIBrightnessReading{70, 255}), Decision::of(D::manualReviewRequired));
    EXPECT_EQ(decide(boot, same, std::nullopt), Decision::of(D::retryLater));
    // There is no reading here either, yet the answer is review and not retryLater: a changed boot
    // settles the matter before the reading is looked at.
    EXPECT_EQ(decide("boot-2", same, std::nullopt), Decision::of(D::manualReviewRequired));
    EXPECT_EQ(decide(std::nullopt, same, DDCCIBrightnessReading{70, 100}), Decision::of(D::manualReviewRequired));
    EXPECT_EQ(decide(boot, std::nullopt, DDCCIBrightnessReading{70, 100}), Decision::of(D::manualReviewRequired));
    EXPECT_EQ(decide(boot, journalIdentity('b'), DDCCIBrightnessReading{70, 100}), Decision::of(D::manualReviewRequired));
    // The value takes part in the comparison; otherwise the first expectation would accept any
    // value to restore.
    EXPECT_NE(Decision::restoreOriginal(30), Decision::restoreOriginal(31));
}

}  // namespace
}  // namespace zolvat
