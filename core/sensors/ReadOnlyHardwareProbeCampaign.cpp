/*
 * Builds one campaign record from a list of probe reports, throwing at the first broken rule, and
 * converts the record to and from its coded form. The count and each report on its own are checked
 * first, so the later steps can take the first and last report and compare neighbours. Identity
 * and evidence are compared between neighbours alone; both are plain equality, so agreement of
 * each pair carries over to the whole list. Decoding uses the field table and applies none of
 * these rules.
 */
#include "core/sensors/ReadOnlyHardwareProbeCampaign.hpp"

#include "base/RecordCoding.hpp"
#include "core/records/JSONEncoderPresets.hpp"

namespace zolvat {

namespace {

using ProbeCampaign = ReadOnlyHardwareProbeCampaign;
using ProbeCampaignCase = ReadOnlyHardwareProbeCampaignError::Case;
using namespace ReadOnlyHardwareProbeCampaignBuilder;

const auto kProbeCampaignFields = recordFields<ProbeCampaign>(
    field("schemaVersion", &ProbeCampaign::schemaVersion), field("generatedAt", &ProbeCampaign::generatedAt),
    field("requiredPassCount", &ProbeCampaign::requiredPassCount), field("reports", &ProbeCampaign::reports),
    field("repeatedEvidenceConsistent", &ProbeCampaign::repeatedEvidenceConsistent),
    field("signedInstalledRoundTrip", &ProbeCampaign::signedInstalledRoundTrip),
    field("canAuthorizeControl", &ProbeCampaign::canAuthorizeControl));

[[noreturn]] void failProbeCampaign(ProbeCampaignCase kind) { throw ReadOnlyHardwareProbeCampaignError(kind); }

// Exactly two probes with differing backends means neither backend is reported twice. The size
// test must stay ahead of the indexing, which would otherwise read past a shorter list.
bool isReadOnlyReport(const ReadOnlyHardwareProbeReport& report) {
    return report.schemaVersion == ReadOnlyHardwareProbeReport::currentSchemaVersion &&
           !report.containsMeasurementValues && !report.signedInstalledRoundTrip && !report.canAuthorizeControl &&
           report.probes.size() == 2 && report.probes[0].backend != report.probes[1].backend;
}

bool sameReportIdentity(const ReadOnlyHardwareProbeReport& a, const ReadOnlyHardwareProbeReport& b) {
    return a.modelIdentifier == b.modelIdentifier && a.operatingSystemBuild == b.operatingSystemBuild &&
           a.helperBuild == b.helperBuild;
}

// The observation time of a probe changes from pass to pass; its outcome must not.
bool sameEvidence(const ReadOnlyHardwareProbeReport& a, const ReadOnlyHardwareProbeReport& b) {
    // The loop indexes both lists by the first one's size, so unequal lengths have to leave here.
    // Probes are matched by position: the same outcomes in another order count as changed
    // evidence.
    if (a.probes.size() != b.probes.size()) return false;
    for (std::size_t i = 0; i < a.probes.size(); ++i) {
        if (a.probes[i].backend != b.probes[i].backend || a.probes[i].state != b.probes[i].state ||
            a.probes[i].sampleCount != b.probes[i].sampleCount) {
            return false;
        }
    }
    return a.metricCounts == b.metricCounts && a.fanCount == b.fanCount && a.temperatureCoverage == b.temperatureCoverage;
}

}  // namespace

ProbeCampaign ReadOnlyHardwareProbeCampaignBuilder::make(const std::vector<ReadOnlyHardwareProbeReport>& reports) {
    // Also keeps an empty list away from front() and back() below.
    if (reports.size() != static_cast<std::size_t>(requiredPassCount)) failProbeCampaign(ProbeCampaignCase::invalidPassCount);
    for (const auto& report : reports) {
        if (!isReadOnlyReport(report)) failProbeCampaign(ProbeCampaignCase::invalidReport);
    }
    // The negated comparison refuses a NaN interval as well as a short one. Reports listed newest
    // first give a negative span and fail here.
    if (!(reports.back().generatedAt.timeIntervalSince(reports.front().generatedAt) >= minimumCampaignDuration)) {
        failProbeCampaign(ProbeCampaignCase::cadenceViolation);
    }
    for (std::size_t i = 1; i < reports.size(); ++i) {
        const auto& earlier = reports[i - 1];
        const auto& later = reports[i];
        double spacing = later.generatedAt.timeIntervalSince(earlier.generatedAt);
        // Reports at 0, 15, 30, 45 and 60 seconds pass, both limits being inclusive. Times of 0,
        // 10, 30, 45 and 60 pass the span check but fail here on the first gap of 10.
        if (!(spacing >= minimumPassSpacing && spacing <= maximumPassSpacing)) failProbeCampaign(ProbeCampaignCase::cadenceViolation);
        if (!sameReportIdentity(earlier, later)) failProbeCampaign(ProbeCampaignCase::identityChanged);
        if (!sameEvidence(earlier, later)) failProbeCampaign(ProbeCampaignCase::evidenceChanged);
    }
    // Reaching this point is what makes repeatedEvidenceConsistent true. The time is the last
    // report's and not the clock's, so equal input gives an equal campaign.
    return ProbeCampaign{.schemaVersion = ProbeCampaign::currentSchemaVersion,
                    .generatedAt = reports.back().generatedAt,
                    .requiredPassCount = requiredPassCount,
                    .reports = reports,
                    .repeatedEvidenceConsistent = true,
                    .signedInstalledRoundTrip = false,
                    .canAuthorizeControl = false};
}

std::string ReadOnlyHardwareProbeCampaignEncoder::encode(const ProbeCampaign& campaign) {
    return makeEvidenceExportJSONEncoder().encode(campaign);
}

void Coding<ProbeCampaign>::encode(Encoder& encoder, const ProbeCampaign& value) { kProbeCampaignFields.encode(encoder, value); }
ProbeCampaign Coding<ProbeCampaign>::decode(const Decoder& decoder) { return kProbeCampaignFields.decode(decoder); }

}  // namespace zolvat
