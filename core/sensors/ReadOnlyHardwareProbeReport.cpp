/*
 * Reduces one sensor snapshot to counts and probe outcomes, leaving the measured values behind.
 * The identity texts are checked first, then the snapshot is wrapped in a made-up request and
 * reply and put through the protocol validator; counting starts after both have passed. Sample
 * counts and fan and qualified channel numbers come from the snapshot, while the expected channel
 * numbers come from the SMC catalog for the given model. The lists are built in a fixed order
 * because the campaign builder compares the reports of successive passes position by position.
 */
#include "core/sensors/ReadOnlyHardwareProbeReport.hpp"

#include <algorithm>

#include "base/RecordCoding.hpp"
#include "core/fan/FanTextChecks.hpp"
#include "core/helper/HardwareHelperProtocolValidator.hpp"
#include "core/helper/PrivilegedServiceReleaseIdentity.hpp"
#include "core/records/JSONEncoderPresets.hpp"
#include "core/sensors/ReadOnlyHardwareLaboratoryCatalog.hpp"
#include "core/sensors/SMCReadOnlyCatalog.hpp"

namespace zolvat {

namespace {

using ProbeReport = ReadOnlyHardwareProbeReport;
using ProbeReportCase = ReadOnlyHardwareProbeReportError::Case;

// This order is the order of metricCounts in a report. Changing it makes new reports differ from
// earlier ones when the lists are compared for equality.
constexpr TelemetryMetric kCountedMetrics[] = {
    TelemetryMetric::cpuTemperature, TelemetryMetric::gpuTemperature, TelemetryMetric::fanSpeed,
    TelemetryMetric::cpuPower,       TelemetryMetric::gpuPower,       TelemetryMetric::anePower,
    TelemetryMetric::socPower,
};

// Each of these tables serves both encoding and decoding, so a key renamed here changes what is
// written and what can be read back.
const auto kProbeMetricCountFields = recordFields<ReadOnlyHardwareProbeMetricCount>(
    field("metric", &ReadOnlyHardwareProbeMetricCount::metric), field("count", &ReadOnlyHardwareProbeMetricCount::count));

const auto kProbeCoverageFields = recordFields<ReadOnlyHardwareProbeTemperatureCoverage>(
    field("family", &ReadOnlyHardwareProbeTemperatureCoverage::family),
    field("expectedChannelCount", &ReadOnlyHardwareProbeTemperatureCoverage::expectedChannelCount),
    field("qualifiedChannelCount", &ReadOnlyHardwareProbeTemperatureCoverage::qualifiedChannelCount));

const auto kProbeReportFields = recordFields<ProbeReport>(
    field("schemaVersion", &ProbeReport::schemaVersion), field("generatedAt", &ProbeReport::generatedAt),
    field("modelIdentifier", &ProbeReport::modelIdentifier), field("operatingSystemBuild", &ProbeReport::operatingSystemBuild),
    field("helperBuild", &ProbeReport::helperBuild), field("probes", &ProbeReport::probes),
    field("metricCounts", &ProbeReport::metricCounts), field("fanCount", &ProbeReport::fanCount),
    field("temperatureCoverage", &ProbeReport::temperatureCoverage),
    field("containsMeasurementValues", &ProbeReport::containsMeasurementValues),
    field("signedInstalledRoundTrip", &ProbeReport::signedInstalledRoundTrip),
    field("canAuthorizeControl", &ProbeReport::canAuthorizeControl));

[[noreturn]] void failProbeReport(ProbeReportCase kind) { throw ReadOnlyHardwareProbeReportError(kind); }

// The snapshot must pass exactly the check a live reply gets, as if received at `generatedAt`.
void validateAsLiveReply(const HardwareSensorSnapshot& snapshot, Date generatedAt) {
    // The reply repeats the request's ID and version, and both carry generatedAt, so the two
    // envelopes agree with each other and the snapshot is the part that varies. The random ID
    // never reaches the report.
    HardwareHelperRequestEnvelope request{UUID::random(), HardwareHelperProtocol::currentVersion, generatedAt,
                                          HardwareHelperRequest::readSensors};
    HardwareHelperResponseEnvelope response{request.requestID, HardwareHelperProtocol::currentVersion, generatedAt,
                                            HardwareHelperResponse::sensorSnapshot(snapshot)};
    // A validation error is turned into this builder's own invalidSnapshot, which drops the
    // validator's detail. Exceptions of other types pass through unchanged.
    try {
        HardwareHelperProtocolValidator::validate(response, request, generatedAt);
    } catch (const HardwareHelperValidationError&) {
        failProbeReport(ProbeReportCase::invalidSnapshot);
    }
}

// Zero stands for two cases: a snapshot without a temperature envelope, and an envelope that does
// not list the family. If a family were listed twice, the first entry would count.
std::int64_t qualifiedChannels(const HardwareSensorSnapshot& snapshot, TemperatureSensorFamily family) {
    if (!snapshot.temperatureHardware) return 0;
    for (const auto& coverage : snapshot.temperatureHardware->coverage) {
        if (coverage.family == family) return static_cast<std::int64_t>(coverage.qualifiedChannelIdentifiers.size());
    }
    return 0;
}

}  // namespace

ProbeReport ReadOnlyHardwareProbeReportBuilder::make(const HardwareSensorSnapshot& snapshot, std::string_view modelIdentifier,
                                                std::string_view operatingSystemBuild, std::string_view helperBuild,
                                                Date generatedAt) {
    if (!isValidMacModelIdentifier(modelIdentifier)) failProbeReport(ProbeReportCase::invalidModelIdentifier);
    if (!isValidBuildIdentifier(operatingSystemBuild)) failProbeReport(ProbeReportCase::invalidOperatingSystemBuild);
    // Helper builds are compared for exact equality with the release identity this program was
    // built with, so a report cannot name another helper build.
    if (helperBuild != PrivilegedServiceReleaseIdentity::helperBuild) failProbeReport(ProbeReportCase::invalidHelperBuild);
    validateAsLiveReply(snapshot, generatedAt);

    // The schema version and the three flags keep their defaults, 1 and false. The campaign
    // builder refuses a report in which any of these four differs.
    ProbeReport report;
    report.generatedAt = generatedAt;
    report.modelIdentifier = std::string(modelIdentifier);
    report.operatingSystemBuild = std::string(operatingSystemBuild);
    report.helperBuild = std::string(helperBuild);

    // A metric without samples still gets an entry with count 0, so the list has the same length
    // and order in each report.
    for (TelemetryMetric metric : kCountedMetrics) {
        auto count = std::count_if(snapshot.samples.begin(), snapshot.samples.end(),
                                   [&](const TelemetrySample& sample) { return sample.metric == metric; });
        report.metricCounts.push_back({metric, static_cast<std::int64_t>(count)});
    }

    // For "Mac16,1" the catalog gives twelve CPU and eight GPU candidates, so the expected counts
    // are 12 and 8. For another model the list is empty and the expected count is 0, whatever the
    // snapshot qualified.
    auto candidates = SMCReadOnlyCatalog::temperatureCandidates(modelIdentifier);
    for (TemperatureSensorFamily family : allTemperatureSensorFamilies) {
        auto expected = std::count_if(candidates.begin(), candidates.end(),
                                      [&](const SMCSensorDescriptor& candidate) { return candidate.metric == metric(family); });
        report.temperatureCoverage.push_back(
            {family, static_cast<std::int64_t>(expected), qualifiedChannels(snapshot, family)});
    }

    // The snapshot may list its probes in any order. Sorting a copy by backend text gives each
    // pass the same order, which the campaign's comparison by position relies on; the snapshot
    // itself stays untouched.
    report.probes = snapshot.probes;
    std::stable_sort(report.probes.begin(), report.probes.end(), [](const auto& a, const auto& b) {
        return toString(a.backend) < toString(b.backend);
    });
    // Fans are counted from the hardware envelope, not from the fanSpeed samples, so this number
    // can differ from that metric's count. A missing envelope and an empty one both give 0.
    report.fanCount = snapshot.fanHardware ? static_cast<std::int64_t>(snapshot.fanHardware->fans.size()) : 0;
    return report;
}

std::string ReadOnlyHardwareProbeReportEncoder::encode(const ProbeReport& report) {
    return makeEvidenceExportJSONEncoder().encode(report);
}

void Coding<ReadOnlyHardwareProbeMetricCount>::encode(Encoder& encoder, const ReadOnlyHardwareProbeMetricCount& value) {
    kProbeMetricCountFields.encode(encoder, value);
}
ReadOnlyHardwareProbeMetricCount Coding<ReadOnlyHardwareProbeMetricCount>::decode(const Decoder& decoder) {
    return kProbeMetricCountFields.decode(decoder);
}

void Coding<ReadOnlyHardwareProbeTemperatureCoverage>::encode(Encoder& encoder,
                                                             const ReadOnlyHardwareProbeTemperatureCoverage& value) {
    kProbeCoverageFields.encode(encoder, value);
}
ReadOnlyHardwareProbeTemperatureCoverage Coding<ReadOnlyHardwareProbeTemperatureCoverage>::decode(const Decoder& decoder) {
    return kProbeCoverageFields.decode(decoder);
}

void Coding<ProbeReport>::encode(Encoder& encoder, const ProbeReport& value) { kProbeReportFields.encode(encoder, value); }
ProbeReport Coding<ProbeReport>::decode(const Decoder& decoder) { return kProbeReportFields.decode(decoder); }

}  // namespace zolvat
