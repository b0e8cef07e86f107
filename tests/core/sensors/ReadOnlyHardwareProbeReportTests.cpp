/*
 * Checks how a sensor snapshot is reduced to a report of counts, and how five such reports are
 * combined into a campaign. A snapshot passes through the report builder, which checks identity
 * and freshness, and the resulting reports go in time order to the campaign builder, which checks
 * count, content, spacing, identity and evidence. Both results are also encoded to JSON and read
 * back. Neither may claim that it can authorize control.
 */
#include "core/sensors/ReadOnlyHardwareProbeReport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "core/sensors/ReadOnlyHardwareProbeCampaign.hpp"
#include "tests/core/helper/HelperTestSupport.hpp"
#include "tests/support/ThrownCase.hpp"

namespace zolvat {
namespace {

using ReportCase = ReadOnlyHardwareProbeReportError::Case;
using CampaignCase = ReadOnlyHardwareProbeCampaignError::Case;
using helpertest::validSnapshot;

// A whole second, 2026-08-02T18:26:14Z, so encoding dates without fractions loses nothing and the
// round trips can compare for equality.
const Date kProbeReportNow = Date::fromTimeIntervalSince1970(1785695174);

// Fixes the identity, so that tests vary just the snapshot and the generation time.
ReadOnlyHardwareProbeReport reportAt(Date at, const HardwareSensorSnapshot& snapshot) {
    return ReadOnlyHardwareProbeReportBuilder::make(snapshot, "Mac16,1", "26A5388g", "19", at);
}

// Returns the case of the refusal, or an empty optional when a report can be built.
std::optional<ReportCase> reportFailure(const HardwareSensorSnapshot& snapshot, std::string_view model,
                                        std::string_view os, std::string_view helper, Date at = kProbeReportNow) {
    return testing::thrownCase<ReadOnlyHardwareProbeReportError>([&] {
        ReadOnlyHardwareProbeReportBuilder::make(snapshot, model, os, helper, at);
    });
}

TEST(ReadOnlyHardwareProbeReportTests, CountsWithoutValues) {
    auto snapshot = validSnapshot(kProbeReportNow);
    // Puts the probes in the other order to show that the report sorts them: appleSMC must come
    // first either way.
    std::swap(snapshot.probes[0], snapshot.probes[1]);
    auto report = reportAt(kProbeReportNow, snapshot);
    EXPECT_EQ(report.schemaVersion, 1);
    EXPECT_FALSE(report.containsMeasurementValues || report.signedInstalledRoundTrip || report.canAuthorizeControl);
    ASSERT_EQ(report.probes.size(), 2u);
    EXPECT_EQ(report.probes[0].backend, HardwareSensorBackend::appleSMC);
    EXPECT_EQ(report.fanCount, 1);
    // Metrics without samples are listed with a count of 0, so the list has the same seven entries
    // in the same order for any snapshot tested here.
    EXPECT_EQ(report.metricCounts, (std::vector<ReadOnlyHardwareProbeMetricCount>{
                                       {TelemetryMetric::cpuTemperature, 12},
                                       {TelemetryMetric::gpuTemperature, 8},
                                       {TelemetryMetric::fanSpeed, 1},
                                       {TelemetryMetric::cpuPower, 1},
                                       {TelemetryMetric::gpuPower, 0},
                                       {TelemetryMetric::anePower, 0},
                                       {TelemetryMetric::socPower, 1},
                                   }));
    // Each row gives the family, the channels expected for the model and the channels that
    // qualified.
    EXPECT_EQ(report.temperatureCoverage, (std::vector<ReadOnlyHardwareProbeTemperatureCoverage>{
                                              {TemperatureSensorFamily::cpu, 12, 12}, {TemperatureSensorFamily::gpu, 8, 8}}));
    std::swap(snapshot.probes[0], snapshot.probes[1]);
    EXPECT_EQ(reportAt(kProbeReportNow, snapshot).probes, report.probes);

    // An unavailable snapshot still gives a complete report. The expected 12 and 8 channels come
    // from the model, so they remain while the qualified counts fall to 0.
    auto empty = reportAt(kProbeReportNow, HardwareSensorSnapshot::unavailable(kProbeReportNow));
    EXPECT_EQ(empty.metricCounts.size(), 7u);
    EXPECT_EQ(empty.fanCount, 0);
    EXPECT_EQ(empty.temperatureCoverage, (std::vector<ReadOnlyHardwareProbeTemperatureCoverage>{
                                             {TemperatureSensorFamily::cpu, 12, 0}, {TemperatureSensorFamily::gpu, 8, 0}}));
    auto unknownModel = ReadOnlyHardwareProbeReportBuilder::make(HardwareSensorSnapshot::unavailable(kProbeReportNow), "Mac99,9",
                                                                 "26A5388g", "19", kProbeReportNow);
    // A model without candidates is not an error; it simply expects no channels.
    EXPECT_EQ(unknownModel.temperatureCoverage[0].expectedChannelCount, 0);
    EXPECT_EQ(unknownModel.temperatureCoverage[1].expectedChannelCount, 0);
}

TEST(ReadOnlyHardwareProbeReportTests, ChecksRunInOrder) {
    auto snapshot = validSnapshot(kProbeReportNow);
    // Made invalid by a missing probe, not by its age.
    auto stale = snapshot;
    stale.probes.pop_back();
    // Both the model and the snapshot are wrong here. The model error wins, so identity is checked
    // before the snapshot.
    EXPECT_EQ(reportFailure(stale, "iMac16,1", "26A5388g", "19"), ReportCase::invalidModelIdentifier);
    EXPECT_EQ(reportFailure(snapshot, "Mac16,1", "26A 5388g", "19"), ReportCase::invalidOperatingSystemBuild);
    // "18" is refused where "19" passes, so the helper build has to match and not merely be
    // present.
    EXPECT_EQ(reportFailure(snapshot, "Mac16,1", "26A5388g", "18"), ReportCase::invalidHelperBuild);
    EXPECT_EQ(reportFailure(stale, "Mac16,1", "26A5388g", "19"), ReportCase::invalidSnapshot);
    // Too old for a report generated later; fine when generated at receipt.
    EXPECT_EQ(reportFailure(snapshot, "Mac16,1", "26A5388g", "19", kProbeReportNow + 40), ReportCase::invalidSnapshot);
    EXPECT_FALSE(reportFailure(snapshot, "Mac16,1", "26A5388g", "19", kProbeReportNow));
}

TEST(ReadOnlyHardwareProbeReportTests, EncodesSortedWithWholeSecondDates) {
    auto report = reportAt(kProbeReportNow, HardwareSensorSnapshot::unavailable(kProbeReportNow));
    std::string json = ReadOnlyHardwareProbeReportEncoder::encode(report);
    EXPECT_NE(json.find("\"generatedAt\" : \"2026-08-02T18:26:14Z\""), std::string::npos) << json;
    // These are the top-level keys in alphabetical order, which keeps the encoded text stable
    // between runs.
    const char* order[] = {"canAuthorizeControl", "containsMeasurementValues", "fanCount", "generatedAt", "helperBuild",
                           "metricCounts", "modelIdentifier", "operatingSystemBuild", "probes", "schemaVersion",
                           "signedInstalledRoundTrip", "temperatureCoverage"};
    std::size_t last = 0;
    for (const char* key : order) {
        // The newline and two-space indent tie the search to top-level keys. A nested key of the
        // same name is indented further and cannot match.
        std::size_t at = json.find("\n  \"" + std::string(key) + "\"");
        ASSERT_NE(at, std::string::npos) << key;
        EXPECT_GT(at, last) << key;
        last = at;
    }
    JSONDecoder decoder;
    // The decoder must be set to the date form the encoder wrote, or the dates could not be read
    // back.
    decoder.options.dateStrategy = DateCodingStrategy::iso8601;
    EXPECT_EQ(decoder.decode<ReadOnlyHardwareProbeReport>(json), report);
}

// Makes a new snapshot for each report at that report's own time, because a snapshot that is too
// old is refused. A spacing of 15 gives offsets 0, 15, 30, 45 and 60 seconds.
std::vector<ReadOnlyHardwareProbeReport> campaignReports(double spacing) {
    std::vector<ReadOnlyHardwareProbeReport> reports;
    for (int i = 0; i < 5; ++i) {
        Date at = kProbeReportNow + spacing * i;
        reports.push_back(reportAt(at, validSnapshot(at)));
    }
    return reports;
}

std::optional<CampaignCase> campaignFailure(const std::vector<ReadOnlyHardwareProbeReport>& reports) {
    return testing::thrownCase<ReadOnlyHardwareProbeCampaignError>([&] {
        ReadOnlyHardwareProbeCampaignBuilder::make(reports);
    });
}

TEST(ReadOnlyHardwareProbeCampaignTests, BuildsFromFiveSteadyConsistentReports) {
    // 15 and 45 seconds are the inclusive ends of the allowed spacing; the refusals below use 14.9
    // and 45.1.
    auto reports = campaignReports(15);
    auto campaign = ReadOnlyHardwareProbeCampaignBuilder::make(reports);
    // The campaign takes its time from the last report, not from the clock.
    EXPECT_EQ(campaign.generatedAt, reports.back().generatedAt);
    EXPECT_EQ(campaign.requiredPassCount, 5);
    EXPECT_TRUE(campaign.repeatedEvidenceConsistent);
    EXPECT_FALSE(campaign.signedInstalledRoundTrip || campaign.canAuthorizeControl);
    EXPECT_FALSE(campaignFailure(campaignReports(45)));

    std::string json = ReadOnlyHardwareProbeCampaignEncoder::encode(campaign);
    JSONDecoder decoder;
    decoder.options.dateStrategy = DateCodingStrategy::iso8601;
    EXPECT_EQ(decoder.decode<ReadOnlyHardwareProbeCampaign>(json), campaign);
    EXPECT_LT(json.find("\"canAuthorizeControl\""), json.find("\"generatedAt\""));
}

TEST(ReadOnlyHardwareProbeCampaignTests, Refusals) {
    struct Change {
        const char* name;
        std::function<void(std::vector<ReadOnlyHardwareProbeReport>&)> apply;
        CampaignCase expected;
    };
    // Each row breaks a series that would otherwise be accepted. Reversing the reports makes the
    // gaps negative, which counts as a cadence fault. A drop of one in a sample count or in
    // coverage is enough to make the evidence inconsistent.
    const Change changes[] = {
        {"four reports", [](auto& r) { r.pop_back(); }, CampaignCase::invalidPassCount},
        {"six reports", [](auto& r) { r.push_back(r.back()); }, CampaignCase::invalidPassCount},
        {"authorises control", [](auto& r) { r[2].canAuthorizeControl = true; }, CampaignCase::invalidReport},
        {"three probes", [](auto& r) { r[1].probes.push_back(r[1].probes[0]); }, CampaignCase::invalidReport},
        {"same backend twice", [](auto& r) { r[1].probes[1].backend = r[1].probes[0].backend; }, CampaignCase::invalidReport},
        {"reverse order", [](auto& r) { std::reverse(r.begin(), r.end()); }, CampaignCase::cadenceViolation},
        {"gap of 14.9 s", [](auto& r) { r[1].generatedAt = r[0].generatedAt + 14.9; }, CampaignCase::cadenceViolation},
        {"gap of 45.1 s",
         [](auto& r) { r[1].generatedAt = r[0].generatedAt + 45.1; },
         CampaignCase::cadenceViolation},
        {"50 s gap and a helper change",
         [](auto& r) {
             // Shifting the last two reports by 30 seconds widens one gap: report 2 is at 40 and
             // report 3 moves from 60 to 90, which is 50 seconds. The helper build changes too, so
             // the expected case shows that cadence is checked before identity.
             for (std::size_t i = 3; i < r.size(); ++i) {
                 r[i].generatedAt = r[i].generatedAt + 30;
                 r[i].helperBuild = "20";
             }
         },
         CampaignCase::cadenceViolation},
        {"helper changes", [](auto& r) { r[3].helperBuild = "20"; }, CampaignCase::identityChanged},
        {"sample count drops", [](auto& r) { r[2].probes[0].sampleCount -= 1; }, CampaignCase::evidenceChanged},
        {"coverage drops", [](auto& r) { r[4].temperatureCoverage[0].qualifiedChannelCount -= 1; },
         CampaignCase::evidenceChanged},
    };
    for (const auto& change : changes) {
        // Built again for every row, so changes do not add up.
        auto reports = campaignReports(20);
        change.apply(reports);
        EXPECT_EQ(campaignFailure(reports), change.expected) << change.name;
    }
    // Observation times move from pass to pass without breaking the campaign.
    auto reports = campaignReports(20);
    // The shift affects one pass only, so its observation time no longer keeps the same distance
    // from the report time as in the other passes.
    reports[2].probes[0].observedAt = reports[2].probes[0].observedAt + 3;
    EXPECT_FALSE(campaignFailure(reports));
}

}  // namespace
}  // namespace zolvat
