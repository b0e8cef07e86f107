/*
 * Checks how evidence and a user's summary are bounded, put in order and written out as a support
 * package. SupportEvidence::make tests the JSON text and records its size and digest, and
 * SupportPackagePolicy::makePackage then judges the summary and the evidence as a set. The policy
 * tests mostly build evidence with the trusted helper, which lets them claim a size without
 * holding that much text. The last tests cover the package's exact JSON and the evidence and
 * questions suggested for an issue area.
 */
#include "core/support/SupportPackage.hpp"

#include <gtest/gtest.h>

#include "tests/support/ThrownCase.hpp"

namespace zolvat {
namespace {

using EvidenceKind = SupportEvidenceKind;
using PackageErrorCase = SupportPackageError::Case;

// Reduces a call to the error case it threw, so that a test can compare a single value. An empty
// result never equals a case, so a call that did not throw cannot satisfy an expected error.
template <class F>
std::optional<PackageErrorCase> packageErrorOf(F&& f) {
    return testing::thrownCase<SupportPackageError>(f);
}

std::string repeated(std::string_view piece, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += piece;
    return out;
}

// Evidence as a decoded package holds it: trusted, not re-checked.
SupportEvidence trusted(EvidenceKind kind, std::int64_t byteCount) { return SupportEvidence{kind, byteCount, "", "{}"}; }

// Fixes everything but the summary and the evidence, so an error in the policy tests can come only
// from those two. Both are taken by value and moved on, which leaves the caller's table rows
// unchanged.
SupportPackage package(std::optional<std::string> summary, std::vector<SupportEvidence> evidence) {
    return SupportPackagePolicy::makePackage(UUID(), Date(0), Date(0), 1, SupportIssueArea::other, std::move(summary),
                                             std::move(evidence));
}

TEST(SupportEvidenceTest, BoundsSizeAndRequiresAnObjectOrArray) {
    // "é" is two UTF-8 bytes: the bound counts bytes, not characters.
    const std::string atLimit = "[\"" + repeated("é", 131'070) + "\"]";
    // The brackets and quotes take 4 bytes and the 131,070 two-byte characters 262,140, together
    // 262,144. Counted in characters the text would be only about half as long and far from the
    // limit.
    ASSERT_EQ(atLimit.size(), 262'144u);
    const std::string overLimit = "[\"" + repeated("é", 131'070) + "a\"]";
    struct Case {
        std::string json;
        std::optional<PackageErrorCase> error;
    };
    // Empty text is reported as a size error, not as bad JSON, so the size is checked before the
    // text is parsed. overLimit is a well-formed array, which leaves its one extra byte as the
    // only reason to refuse it. A bare number, boolean or string is legal JSON but is still
    // refused, as are a cut-off object and a second value after the first.
    const Case cases[] = {
        {"", PackageErrorCase::invalidEvidenceSize},
        {atLimit, std::nullopt},
        {overLimit, PackageErrorCase::invalidEvidenceSize},
        {"1", PackageErrorCase::invalidEvidenceJSON},
        {"true", PackageErrorCase::invalidEvidenceJSON},
        {"\"text\"", PackageErrorCase::invalidEvidenceJSON},
        {"{\"a\":", PackageErrorCase::invalidEvidenceJSON},
        {"{} {}", PackageErrorCase::invalidEvidenceJSON},
    };
    for (const auto& c : cases) {
        // Shortened because two of the texts are about 256 KiB long and would swamp a failure
        // message.
        SCOPED_TRACE(c.json.substr(0, 20));
        if (c.error) {
            EXPECT_EQ(packageErrorOf([&] { SupportEvidence::make(EvidenceKind::appEnvironment, c.json); }), *c.error);
        } else {
            // The size is fixed because atLimit is the one row without an error. Another accepted
            // row would need its own expected size.
            EXPECT_EQ(SupportEvidence::make(EvidenceKind::appEnvironment, c.json).byteCount, 262'144);
        }
    }
}

TEST(SupportEvidenceTest, KeepsTheTextExactlyWithItsSizeAndDigest) {
    auto object = SupportEvidence::make(EvidenceKind::recentAppEvents, "{}");
    EXPECT_EQ(object.byteCount, 2);
    // Pins the digest as 64 lowercase hexadecimal digits taken over the exact text.
    EXPECT_EQ(object.sha256, "44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a");
    EXPECT_EQ(SupportEvidence::make(EvidenceKind::recentAppEvents, "[1,2]").byteCount, 5);
    // The blanks and the final newline count too, which gives 13 bytes. Reformatting the JSON
    // would change both its size and its digest.
    auto spaced = SupportEvidence::make(EvidenceKind::recentAppEvents, " { \"a\" : 1 }\n");
    EXPECT_EQ(spaced.json, " { \"a\" : 1 }\n");
    EXPECT_EQ(spaced.byteCount, 13);
}

TEST(SupportPackagePolicyTest, TrimsAndBoundsTheSummaryInCharacters) {
    // One user-perceived character made of two scalars ("e" and a combining acute accent).
    const std::string decomposedE = "e\xCC\x81";
    // This makes 2,000 characters out of 4,000 scalars and 6,000 bytes, so a limit counted in
    // either of the smaller units would refuse it.
    const std::string longest = repeated(decomposedE, 2000);
    // The summary is trimmed before it is measured, since the surrounding blanks would push it
    // past 2,000. The line separator U+2028 is trimmed like the ASCII blanks. The equality below
    // also shows that the accents are kept as separate scalars.
    auto made = package(" \n\t" + longest + "\r\n\u2028 ", {trusted(EvidenceKind::appEnvironment, 2)});
    EXPECT_EQ(made.userSummary, longest);

    EXPECT_EQ(packageErrorOf([&] { package(longest + "x", {trusted(EvidenceKind::appEnvironment, 2)}); }), PackageErrorCase::summaryTooLong);
    // A summary of nothing but blanks becomes no summary at all, the same result as passing none.
    EXPECT_EQ(package(" \n \t", {trusted(EvidenceKind::appEnvironment, 2)}).userSummary, std::nullopt);
    EXPECT_EQ(package(std::nullopt, {trusted(EvidenceKind::appEnvironment, 2)}).userSummary, std::nullopt);
}

TEST(SupportPackagePolicyTest, ChecksInOrderSummaryEvidenceSizeDuplicates) {
    const std::string tooLong = repeated("x", 2001);
    struct Case {
        const char* name;
        std::optional<std::string> summary;
        std::vector<SupportEvidence> evidence;
        std::optional<PackageErrorCase> error;
    };
    // Rows with two faults show which check comes first. The package limit is three full pieces of
    // evidence, 3 x 262,144 = 786,432 bytes, and the next row has 786,433 along with a repeated
    // kind, yet reports the size. Two sizes of INT64_MAX do not fit in a 64-bit sum, so the
    // addition must detect overflow and count it as too large.
    const Case cases[] = {
        {"too long before no evidence", tooLong, {}, PackageErrorCase::summaryTooLong},
        {"no evidence", std::nullopt, {}, PackageErrorCase::noEvidence},
        {"exactly the package limit",
         std::nullopt,
         {trusted(EvidenceKind::appEnvironment, 262'144), trusted(EvidenceKind::recentAppEvents, 262'144),
          trusted(EvidenceKind::secureSuiteDiagnostic, 262'144)},
         std::nullopt},
        {"one byte over, before duplicates",
         std::nullopt,
         {trusted(EvidenceKind::appEnvironment, 262'144), trusted(EvidenceKind::appEnvironment, 262'144),
          trusted(EvidenceKind::secureSuiteDiagnostic, 262'145)},
         PackageErrorCase::packageTooLarge},
        {"sizes that overflow",
         std::nullopt,
         {trusted(EvidenceKind::appEnvironment, INT64_MAX), trusted(EvidenceKind::recentAppEvents, INT64_MAX)},
         PackageErrorCase::packageTooLarge},
        {"duplicate kinds",
         std::nullopt,
         {trusted(EvidenceKind::recentAppEvents, 2), trusted(EvidenceKind::recentAppEvents, 3)},
         PackageErrorCase::duplicateEvidence},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.error) {
            EXPECT_EQ(packageErrorOf([&] { package(c.summary, c.evidence); }), *c.error);
        } else {
            EXPECT_NO_THROW(package(c.summary, c.evidence));
        }
    }
}

TEST(SupportPackagePolicyTest, SortsEvidenceByKindText) {
    // Given in exactly the reverse of the expected order, so evidence kept in input order would
    // fail.
    auto made = package(std::nullopt, {trusted(EvidenceKind::secureSuiteDiagnostic, 2), trusted(EvidenceKind::recentAppEvents, 2),
                                       trusted(EvidenceKind::hardwareQualificationAttempt, 2), trusted(EvidenceKind::appEnvironment, 2)});
    std::vector<EvidenceKind> kinds;
    for (const auto& item : made.evidence) kinds.push_back(item.kind);
    EXPECT_EQ(kinds, (std::vector<EvidenceKind>{EvidenceKind::appEnvironment, EvidenceKind::hardwareQualificationAttempt,
                                        EvidenceKind::recentAppEvents, EvidenceKind::secureSuiteDiagnostic}));
    EXPECT_EQ(made.schemaVersion, 1);
}

TEST(SupportPackageTest, EncodesPrettySortedWithUnescapedSlashes) {
    auto evidence = SupportEvidence::make(EvidenceKind::appEnvironment, R"({"path":"/Applications"})");
    // Dates count seconds from the start of 2001 in UTC, so 794,000,000 is 2026-02-28T19:33:20Z.
    // The extra 0.75 in the first date shows that fractions are dropped.
    auto made = SupportPackagePolicy::makePackage(*UUID::fromString("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"),
                                                  Date(794'000'000.75), Date(794'000'000), 1,
                                                  SupportIssueArea::powerAndBattery, "a/b", {evidence});
    // The evidence stays a JSON string inside the package, with its quotes escaped, and is not
    // nested as an object. Its exact text therefore survives and still matches the 24 bytes and
    // the digest beside it.
    const std::string expected = "{\n"
                                 "  \"consentedAt\" : \"2026-02-28T19:33:20Z\",\n"
                                 "  \"evidence\" : [\n"
                                 "    {\n"
                                 "      \"byteCount\" : 24,\n"
                                 "      \"json\" : \"{\\\"path\\\":\\\"/Applications\\\"}\",\n"
                                 "      \"kind\" : \"appEnvironment\",\n"
                                 "      \"sha256\" : \"" + evidence.sha256 + "\"\n"
                                 "    }\n"
                                 "  ],\n"
                                 "  \"generatedAt\" : \"2026-02-28T19:33:20Z\",\n"
                                 "  \"id\" : \"E621E1F8-C36C-495A-93FC-0C247A3E6E5F\",\n"
                                 "  \"issueArea\" : \"powerAndBattery\",\n"
                                 "  \"privacyNoticeVersion\" : 1,\n"
                                 "  \"schemaVersion\" : 1,\n"
                                 "  \"userSummary\" : \"a/b\"\n"
                                 "}";
    EXPECT_EQ(made.encodedJSON(), expected);

    // Decoding takes the stored package as it is.
    JSONDecoder decoder{{.dateStrategy = DateCodingStrategy::iso8601}, {}};
    auto decoded = decoder.decode<SupportPackage>(made.encodedJSON());
    // The stored form has lost the 0.75 seconds, so the original must lose them too before the two
    // can be equal.
    made.generatedAt = Date(794'000'000);
    EXPECT_EQ(decoded, made);
    EXPECT_THROW(decoder.decode<SupportPackage>(R"({"schemaVersion":1})"), DecodingError);
}

TEST(SupportTriagePolicyTest, SuggestsEvidenceAndAsksThreeQuestionsPerArea) {
    using Area = SupportIssueArea;
    EXPECT_EQ(allSupportIssueAreas.front(), Area::secureSuite);
    EXPECT_EQ(allSupportIssueAreas.back(), Area::other);
    EXPECT_EQ(SupportTriagePolicy::suggestedEvidence(Area::powerAndBattery),
              (std::set<EvidenceKind>{EvidenceKind::appEnvironment, EvidenceKind::recentAppEvents, EvidenceKind::secureSuiteDiagnostic}));
    // Four is all the kinds used in these tests. The power area above leaves out
    // hardwareQualificationAttempt.
    EXPECT_EQ(SupportTriagePolicy::suggestedEvidence(Area::temperatureAndFans).size(), 4u);
    EXPECT_EQ(SupportTriagePolicy::suggestedEvidence(Area::secureSuite).size(), 4u);
    EXPECT_EQ(SupportTriagePolicy::suggestedEvidence(Area::other),
              (std::set<EvidenceKind>{EvidenceKind::appEnvironment, EvidenceKind::recentAppEvents}));
    std::set<std::array<std::string_view, 3>> lists;
    for (auto area : allSupportIssueAreas) lists.insert(SupportTriagePolicy::questions(area));
    // The set merges equal lists, so matching sizes mean that no two areas ask the same three
    // questions.
    EXPECT_EQ(lists.size(), allSupportIssueAreas.size());
    EXPECT_EQ(SupportTriagePolicy::questions(Area::other)[2], "Can you reproduce it reliably?");
    EXPECT_EQ(fromString<Area>("automationsAndMQTT"), Area::automationsAndMQTT);
    EXPECT_THROW(decodeJSON<Area>(R"("printing")"), DecodingError);
}

}  // namespace
}  // namespace zolvat
