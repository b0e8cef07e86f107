#include "core/sensors/ReadOnlyHardwareProbeCampaign.hpp"

#include "base/RecordCoding.hpp"
#include "core/records/JSONEncoderPresets.hpp"

namespace zolvat {

namespace {

using Campaign = ReadOnlyHardwareProbeCampaign;
using Case = ReadOnlyHardwareProbeCampaignError::Case;
using namespace ReadOnlyHardwareProbeCampaignBuilder;

const auto kCampaignFields = recordFields<Campaign>(
    field("schemaVersion", &Campaign::schemaVersion), field("generatedAt", &Campaign::generatedAt),
    field("requiredPassCount", &Campaign::requiredPassCount), field("reports", &Campaign::reports),
    field("repeatedEvidenceConsistent", &Campaign::repeatedEvidenceConsistent),
    field("signedInstalledRoundTrip", &Campaign::signedInstalledRoundTrip),
    field("canAuthorizeControl", &Campaign::canAuthorizeControl));

[[noreturn]] void fail(Case kind) { throw ReadOnlyHardwareProbeCampaignError(kind); }

bool isReadOnlyReport(const ReadOnlyHardwareProbeReport& report) {
    return report.schemaVersion == ReadOnlyHardwareProbeReport::currentSchemaVersion &&
           !report.containsMeasurementValues && !report.signedInstalledRoundTrip && !report.canAuthorizeControl &&
           report.probes.size() == 2 && report.probes[0].backend != report.probes[1].backend;
}

bool sameIdentity(const ReadOnlyHardwareProbeReport& a, const ReadOnlyHardwareProbeReport& b) {
    return a.modelIdentifier == b.modelIdentifier && a.operatingSystemBuild == b.operatingSystemBuild &&
           a.helperBuild == b.helperBuild;
}

// The observation time of a probe changes from pass to pass; its outcome must not.
bool sameEvidence(const ReadOnlyHardwareProbeReport& a, const ReadOnlyHardwareProbeReport& b) {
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

Campaign ReadOnlyHardwareProbeCampaignBuilder::make(const std::vector<ReadOnlyHardwareProbeReport>& reports) {
    if (reports.size() != static_cast<std::size_t>(requiredPassCount)) fail(Case::invalidPassCount);
    for (const auto& report : reports) {
        if (!isReadOnlyReport(report)) fail(Case::invalidReport);
    }
    if (!(reports.back().generatedAt.timeIntervalSince(reports.front().generatedAt) >= minimumCampaignDuration)) {
        fail(Case::cadenceViolation);
    }
    for (std::size_t i = 1; i < reports.size(); ++i) {
        const auto& earlier = reports[i - 1];
        const auto& later = reports[i];
        double spacing = later.generatedAt.timeIntervalSince(earlier.generatedAt);
        if (!(spacing >= minimumPassSpacing && spacing <= maximumPassSpacing)) fail(Case::cadenceViolation);
        if (!sameIdentity(earlier, later)) fail(Case::identityChanged);
        if (!sameEvidence(earlier, later)) fail(Case::evidenceChanged);
    }
    return Campaign{.schemaVersion = Campaign::currentSchemaVersion,
                    .generatedAt = reports.back().generatedAt,
                    .requiredPassCount = requiredPassCount,
                    .reports = reports,
                    .repeatedEvidenceConsistent = true,
                    .signedInstalledRoundTrip = false,
                    .canAuthorizeControl = false};
}

std::string ReadOnlyHardwareProbeCampaignEncoder::encode(const Campaign& campaign) {
    return makeEvidenceExportJSONEncoder().encode(campaign);
}

void Coding<Campaign>::encode(Encoder& encoder, const Campaign& value) { kCampaignFields.encode(encoder, value); }
Campaign Coding<Campaign>::decode(const Decoder& decoder) { return kCampaignFields.decode(decoder); }

}  // namespace zolvat
