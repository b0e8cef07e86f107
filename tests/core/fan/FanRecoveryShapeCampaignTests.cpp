/*
 * Checks how five read-only shape reports, taken at a steady pace, are joined into one campaign
 * with a digest over them. The builder checks the count, the reports themselves, their agreement
 * and the gaps between them, and throws a case for the rule that was broken. Decoding doesn't take
 * a campaign's derived fields on their word: it must agree with one built from its reports. The
 * encoder also refuses a campaign that claims it can authorize control. reportsSpaced() supplies
 * the series of reports for the tests.
 */
#include "core/fan/FanRecoveryShapeCampaign.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "tests/core/fan/FanGuardianFixtures.hpp"
#include "tests/support/ThrownCase.hpp"

namespace zolvat {
namespace {

using ShapeCampaignCase = FanRecoveryShapeCampaignError::Case;
using Report = FanRecoveryShapeDiscoveryReport;

const Date kFirst(800'000'000);

// Each gap is counted from the report before it, so n gaps give n + 1 reports; four gaps make the
// five that a campaign needs.
std::vector<Report> reportsSpaced(std::vector<double> gaps) {
    std::vector<Report> reports{testing_fan::readOnlyReport(kFirst)};
    for (double gap : gaps) reports.push_back(testing_fan::readOnlyReport(reports.back().generatedAt + gap));
    return reports;
}

std::optional<ShapeCampaignCase> shapeCampaignRefusal(const std::vector<Report>& reports) {
    return testing::thrownCase<FanRecoveryShapeCampaignError>([&] {
        FanRecoveryShapeCampaignBuilder::build(reports);
    });
}

TEST(FanRecoveryShapeCampaignTests, BuildsFromFiveSteadyReports) {
    const auto reports = reportsSpaced({15, 15, 15, 15});
    auto campaign = FanRecoveryShapeCampaignBuilder::build(reports);
    // The campaign is dated by its last report: four gaps of 15 s after the first.
    EXPECT_EQ(campaign.generatedAt, kFirst + 60);
    EXPECT_EQ(campaign.requiredPassCount, 5);
    EXPECT_EQ(campaign.reports, reports);
    EXPECT_EQ(campaign.reportsSHA256, FanRecoveryShapeCampaignBuilder::reportsDigest(reports));
    EXPECT_EQ(campaign.reportsSHA256.size(), 64u);
    EXPECT_TRUE(campaign.repeatedShapeConsistent);
    EXPECT_FALSE(campaign.writesPerformed || campaign.canAuthorizeControl);
    // Building twice from the same reports must give the same digest, or decoding could not
    // compare it.
    EXPECT_EQ(FanRecoveryShapeCampaignBuilder::build(reports).reportsSHA256, campaign.reportsSHA256);

    auto otherBuild = reports;
    // The build is changed in all five reports, so they still agree with each other; the digest
    // must differ all the same.
    for (auto& value : otherBuild) value.operatingSystemBuild = "25E101";
    EXPECT_NE(FanRecoveryShapeCampaignBuilder::reportsDigest(otherBuild), campaign.reportsSHA256);
    // Together with the gaps of 15 s above, this shows that both ends of the range, 15 and 45, are
    // allowed.
    EXPECT_EQ(shapeCampaignRefusal(reportsSpaced({45, 45, 45, 45})), std::nullopt);
}

TEST(FanRecoveryShapeCampaignTests, FirstBrokenRuleDecides) {
    using Change = std::function<void(std::vector<Report>&)>;
    struct Row {
        const char* name;
        Change change;
        ShapeCampaignCase expected;
    };
    // Some rows break two rules and so show which is checked first. The sixth report repeats the
    // last one, a gap of 0 s, yet the count decides. A report without its force-test type counts
    // here as a changed shape, although decoding that report by itself is refused.
    const std::vector<Row> rows{
        {"four reports", [](auto& r) { r.pop_back(); }, ShapeCampaignCase::invalidPassCount},
        {"six reports", [](auto& r) { r.push_back(r.back()); }, ShapeCampaignCase::invalidPassCount},
        {"a gap of 14.9 s",
         [](auto& r) {
             // The gaps add up to 60 s, as in a good series, so checking the total time or the
             // average would not find the short one.
             r = reportsSpaced({15, 14.9, 15, 15.1});
         },
         ShapeCampaignCase::cadenceViolation},
        {"a gap of 45.1 s", [](auto& r) { r = reportsSpaced({45.1, 15, 15, 15}); }, ShapeCampaignCase::cadenceViolation},
        {"reverse order", [](auto& r) { std::reverse(r.begin(), r.end()); }, ShapeCampaignCase::cadenceViolation},
        {"manual fan with bad cadence",
         [](auto& r) {
             // Gaps of 1 s break the cadence as well, but the manual fan has to be the reported
             // reason.
             r = reportsSpaced({1, 1, 1, 1});
             r[2].manualModeObserved = true;
         },
         ShapeCampaignCase::manualModeObserved},
        {"an authorising report", [](auto& r) { r[1].canAuthorizeControl = true; }, ShapeCampaignCase::invalidReport},
        {"three read passes", [](auto& r) { r[4].readPassCount = 3; }, ShapeCampaignCase::invalidReport},
        {"another build", [](auto& r) { r[2].operatingSystemBuild = "25E101"; }, ShapeCampaignCase::identityChanged},
        {"another spelling", [](auto& r) { r[2].modeKeyVariant = FanModeKeyVariant::lowercaseM; }, ShapeCampaignCase::shapeChanged},
        {"force-test type missing", [](auto& r) { r[3].forceTestDataType.reset(); }, ShapeCampaignCase::shapeChanged},
    };
    for (const auto& row : rows) {
        auto reports = reportsSpaced({15, 15, 15, 15});
        row.change(reports);
        EXPECT_EQ(shapeCampaignRefusal(reports), row.expected) << row.name;
    }
}

TEST(FanRecoveryShapeCampaignTests, DecodingAndEncodingRebuildTheCampaign) {
    const auto campaign = FanRecoveryShapeCampaignBuilder::build(reportsSpaced({20, 20, 20, 20}));
    // The reports lie whole seconds apart, so their times come through ISO 8601 text without
    // needing fractions.
    const CodingOptions iso{DateCodingStrategy::iso8601};
    const auto text = FanRecoveryShapeCampaignEncoder::encode(campaign);
    EXPECT_EQ(decodeJSON<FanRecoveryShapeCampaign>(text, iso), campaign);

    auto expectRefused = [&](const FanRecoveryShapeCampaign& altered, std::string_view message) {
        try {
            // Uses the general JSON function because the campaign encoder does its own checks and
            // could throw before there is any text to decode.
            decodeJSON<FanRecoveryShapeCampaign>(encodeJSON(altered, iso), iso);
            ADD_FAILURE() << message;
        } catch (const DecodingError& error) {
            EXPECT_NE(std::string(error.what()).find(message), std::string::npos) << error.what();
        }
    };
    using Change = std::function<void(FanRecoveryShapeCampaign&)>;
    // The reports stay valid in these four, but a derived field no longer agrees with what they
    // give. That is reported as a substitution.
    for (const Change& change : std::vector<Change>{
             [](auto& c) { c.reportsSHA256 = std::string(64, 'a'); }, [](auto& c) { c.requiredPassCount = 4; },
             [](auto& c) { c.generatedAt += 1; }, [](auto& c) { c.repeatedShapeConsistent = false; }}) {
        auto altered = campaign;
        change(altered);
        expectRefused(altered, "Substituted fan recovery shape campaign");
    }
    auto shortened = campaign;
    // Four reports can't be built into a campaign at all, so there is nothing to compare with and
    // the message is a different one.
    shortened.reports.pop_back();
    expectRefused(shortened, "Invalid read-only fan recovery shape campaign");

    auto authorising = campaign;
    // This one is stopped on the way out: the encoder throws, so no text with that claim is
    // produced.
    authorising.canAuthorizeControl = true;
    try {
        FanRecoveryShapeCampaignEncoder::encode(authorising);
        ADD_FAILURE() << "encoded";
    } catch (const FanRecoveryShapeCampaignError& error) {
        EXPECT_EQ(error.kind(), ShapeCampaignCase::invalidReport);
    }
}

}  // namespace
}  // namespace zolvat
