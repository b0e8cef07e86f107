/*
 * Checks the catalog of recorded laboratory evidence: its built-in entries, the rules an entry
 * must meet, the refusal of duplicates, and JSON decoding. Most tests copy a built-in entry,
 * change it, compute its digest again and pass it to the catalog constructor, which does the
 * validation and whose thrown error case is the outcome. The change has to come before the digest,
 * or a stale digest would hide the rule under test.
 */
#include "core/sensors/ReadOnlyHardwareLaboratoryCatalog.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "tests/support/ThrownCase.hpp"

namespace zolvat {
namespace {

using Evidence = ReadOnlyHardwareLaboratoryEvidence;
using LaboratoryCatalogCase = ReadOnlyHardwareLaboratoryCatalogError::Case;

// The last built-in entry, re-digested after each change so only the changed rule decides.
Evidence validEntry(const std::function<void(Evidence&)>& change = {}) {
    // This is a copy, so changes do not reach the shared production catalog.
    Evidence entry = ReadOnlyHardwareLaboratoryCatalog::production().entries().back();
    if (change) change(entry);
    // The digest is optional; where none can be computed the entry carries an empty one.
    entry.summarySHA256 = entry.canonicalSummarySHA256().value_or("");
    return entry;
}

std::optional<LaboratoryCatalogCase> catalogFailure(std::vector<Evidence> entries) {
    return testing::thrownCase<ReadOnlyHardwareLaboratoryCatalogError>([&] {
        ReadOnlyHardwareLaboratoryCatalog catalog(std::move(entries));
    });
}

// Moves the end time and the stored duration together, because an entry whose duration differs
// from end minus start is refused.
void setSpan(Evidence& entry, std::int64_t seconds) {
    entry.campaignEndedAt = entry.campaignStartedAt + static_cast<double>(seconds);
    entry.campaignDurationSeconds = seconds;
}

TEST(ReadOnlyHardwareLaboratoryCatalogTests, ProductionHoldsFourDigestedEntries) {
    const auto& production = ReadOnlyHardwareLaboratoryCatalog::production();
    ASSERT_EQ(production.entries().size(), 4u);
    for (const auto& entry : production.entries()) {
        EXPECT_EQ(entry.canonicalSummarySHA256(), entry.summarySHA256);
        // The total is the sum of both families: 12 CPU and 8 GPU channels make 20.
        EXPECT_EQ(entry.temperatureChannelCount(), 20);
    }
    // Lookup needs an exact match on model, system build and helper build. Another helper build or
    // a lower-case model finds nothing.
    auto latest = production.evidence("Mac16,1", "26A5388g", "19");
    ASSERT_TRUE(latest);
    EXPECT_EQ(*latest, production.entries()[3]);
    EXPECT_EQ(latest->campaignStartedAt, Date::fromTimeIntervalSince1970(1785695174));
    EXPECT_FALSE(production.evidence("Mac16,1", "26A5388g", "20"));
    EXPECT_FALSE(production.evidence("mac16,1", "26A5388g", "19"));
    // Pins field order and text form: start and end in whole seconds, 5 passes, the span
    // 1785695236 - 1785695174 = 62, then 12 CPU channels, 8 GPU channels and 1 fan.
    EXPECT_EQ(latest->canonicalSummaryPayload(), "zolvat-lab-summary-v1.0|Mac16,1|26A5388g|19|1785695174|1785695236|5|62|12|8|1|0|0|0|0|qualified|executionFailed|true|false|false|false");
}

TEST(ReadOnlyHardwareLaboratoryCatalogTests, EntryRules) {
    struct Case {
        const char* name;
        std::function<void(Evidence&)> change;
        bool valid;
    };
    const Case cases[] = {
        {"span 60", [](Evidence& e) { setSpan(e, 60); }, true},
        {"span 59", [](Evidence& e) { setSpan(e, 59); }, false},
        {"duration off by one", [](Evidence& e) { e.campaignDurationSeconds += 1; }, false},
        {"half second start", [](Evidence& e) { e.campaignStartedAt = e.campaignStartedAt + 0.5; }, false},
        {"end before start", [](Evidence& e) { std::swap(e.campaignStartedAt, e.campaignEndedAt); }, false},
        {"times too far apart for a duration",
         [](Evidence& e) {
             // Either time fits a signed 64-bit integer, whose limit is about 9.22e18, but their
             // difference of 1.8e19 does not. The entry must be refused without relying on that
             // overflowing difference.
             e.campaignStartedAt = Date::fromTimeIntervalSince1970(-9e18);
             e.campaignEndedAt = Date::fromTimeIntervalSince1970(9e18);
         },
         false},
        {"four passes", [](Evidence& e) { e.passCount = 4; }, false},
        {"six passes", [](Evidence& e) { e.passCount = 6; }, false},
        {"sixteen fans", [](Evidence& e) { e.fanCount = 16; }, true},
        {"seventeen fans", [](Evidence& e) { e.fanCount = 17; }, false},
        {"no fans beside temperatures", [](Evidence& e) { e.fanCount = 0; }, true},
        {"cpu channels off", [](Evidence& e) { e.cpuTemperatureChannelCount = 11; }, false},
        {"model without candidates needs both zero", [](Evidence& e) { e.modelIdentifier = "Mac99,9"; }, false},
        {"model without candidates, fans only",
         [](Evidence& e) {
             // A model without temperature candidates must report zero channels in both families.
             // The copied entry still has its one fan, which is enough evidence to be valid.
             e.modelIdentifier = "Mac99,9";
             e.cpuTemperatureChannelCount = 0;
             e.gpuTemperatureChannelCount = 0;
         },
         true},
        {"model without candidates or fans",
         [](Evidence& e) {
             // With the fan removed as well, the entry proves nothing and is refused.
             e.modelIdentifier = "Mac99,9";
             e.cpuTemperatureChannelCount = 0;
             e.gpuTemperatureChannelCount = 0;
             e.fanCount = 0;
         },
         false},
        {"power count 2", [](Evidence& e) { e.cpuPowerSampleCount = 2; }, false},
        {"power sample with failed powermetrics", [](Evidence& e) { e.gpuPowerSampleCount = 1; }, false},
        {"qualified powermetrics without samples",
         [](Evidence& e) { e.powermetricsState = HardwareSensorProbeState::qualified; }, false},
        {"qualified powermetrics with a sample",
         [](Evidence& e) {
             // The powermetrics state and the sample counts must agree: qualified needs at least
             // one sample, and a failed state allows none.
             e.powermetricsState = HardwareSensorProbeState::qualified;
             e.socPowerSampleCount = 1;
         },
         true},
        {"SMC not qualified", [](Evidence& e) { e.appleSMCState = HardwareSensorProbeState::timedOut; }, false},
        {"bad macOS build", [](Evidence& e) { e.operatingSystemBuild = "26A 5388"; }, false},
        {"empty helper build", [](Evidence& e) { e.helperBuild = ""; }, false},
    };
    for (const auto& c : cases) {
        // Compares only whether the entry is refused, not which error case is thrown.
        EXPECT_EQ(catalogFailure({validEntry(c.change)}).has_value(), !c.valid) << c.name;
    }

    Evidence upper = validEntry();
    // Altered after the digest was computed, since validEntry would overwrite it. The same digest
    // in upper case is refused, so the comparison is case-sensitive. The cast matters because
    // toupper is undefined for negative char values.
    for (char& ch : upper.summarySHA256) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(catalogFailure({upper}), LaboratoryCatalogCase::invalidEvidence);
}

TEST(ReadOnlyHardwareLaboratoryCatalogTests, ModelIdentifierRule) {
    // No digit is required before the comma, so "Mac,1" passes, but at least one is required after
    // it.
    for (std::string_view good : {"Mac16,1", "Mac,1", "MacBookPro18,3"}) EXPECT_TRUE(isValidMacModelIdentifier(good)) << good;
    for (std::string_view bad : {"Mac161", "Mac16,", "iMac16,1", "Mac-16,1", "Mac,", ""}) {
        EXPECT_FALSE(isValidMacModelIdentifier(bad)) << bad;
    }
    EXPECT_TRUE(isValidMacModelIdentifier("Mac1," + std::string(27, '1')));  // 32 bytes
    // One byte over the limit: 5 + 28 = 33.
    EXPECT_FALSE(isValidMacModelIdentifier("Mac1," + std::string(28, '1')));
}

TEST(ReadOnlyHardwareLaboratoryCatalogTests, DuplicatesAndOrderOfRefusals) {
    Evidence first = validEntry();
    // Both times move by 100 seconds, so the span stays 62 and the entry is valid by itself. It is
    // still a duplicate, which means the campaign times are not part of its identity.
    Evidence second = validEntry([](Evidence& e) {
        e.campaignStartedAt = e.campaignStartedAt + 100;
        e.campaignEndedAt = e.campaignEndedAt + 100;
    });
    EXPECT_EQ(catalogFailure({first, second}), LaboratoryCatalogCase::duplicateIdentity);
    Evidence invalid = validEntry([](Evidence& e) { e.passCount = 4; });
    // The invalid entry comes last, behind a duplicate pair, yet decides the error: all entries
    // are validated before duplicates are looked for.
    EXPECT_EQ(catalogFailure({first, second, invalid}), LaboratoryCatalogCase::invalidEvidence);
    EXPECT_FALSE(catalogFailure({}));
}

TEST(ReadOnlyHardwareLaboratoryCatalogTests, DecodingAppliesNoRule) {
    // Three passes would be refused by the catalog, but decoding keeps the entry as it is. A
    // missing field is still a decoding error.
    Evidence entry = validEntry([](Evidence& e) { e.passCount = 3; });
    EXPECT_EQ(decodeJSON<Evidence>(encodeJSON(entry)), entry);
    EXPECT_THROW(decodeJSON<Evidence>(R"({"modelIdentifier":"Mac16,1"})"), DecodingError);
}

}  // namespace
}  // namespace zolvat
