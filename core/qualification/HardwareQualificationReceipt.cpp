#include "core/qualification/HardwareQualificationReceipt.hpp"

#include <algorithm>
#include <set>

#include "base/RecordCoding.hpp"
#include "core/fan/FanTextChecks.hpp"
#include "core/helper/PrivilegedServiceReleaseIdentity.hpp"
#include "core/records/TextChecks.hpp"

namespace zolvat {

namespace {

using Failure = HardwareQualificationReceiptError;
using Receipt = HardwareQualificationReceipt;
using Topology = HardwareQualificationTopology;
using Capability = HardwareQualificationCapability;
using Metric = TelemetryMetric;
using Availability = HardwareCapabilityAvailability;
using Source = HardwareCapabilitySource;

constexpr std::array<std::string_view, 10> kErrorNames{
    "unsupportedSchema", "invalidTimestamp", "invalidIdentity",  "incompleteCapabilitySet",     "incompleteBackendSet",
    "invalidCount",      "forbiddenMetric",  "inconsistentBackendEvidence", "inconsistentTopology", "inconsistentCapability",
};

constexpr std::size_t kModelBytes = 64;
constexpr std::size_t kOperatingSystemBytes = 160;
constexpr std::size_t kBuildBytes = 32;

constexpr std::array<Metric, 7> kPrivilegedMetrics{Metric::cpuTemperature, Metric::gpuTemperature, Metric::fanSpeed,
                                                   Metric::cpuPower,       Metric::gpuPower,       Metric::anePower,
                                                   Metric::socPower};
constexpr std::array<Metric, 3> kAppleSMCMetrics{Metric::cpuTemperature, Metric::gpuTemperature, Metric::fanSpeed};
constexpr std::array<Metric, 4> kPowermetricsMetrics{Metric::cpuPower, Metric::gpuPower, Metric::anePower,
                                                     Metric::socPower};

template <std::size_t N>
bool contains(const std::array<Metric, N>& set, Metric metric) {
    return std::find(set.begin(), set.end(), metric) != set.end();
}

const auto kCapabilityFields = recordFields<Capability>(
    field("capability", &Capability::capability), field("availability", &Capability::availability),
    field("source", &Capability::source), field("readback", &Capability::readback),
    field("rollback", &Capability::rollback), field("validation", &Capability::validation));

const auto kMetricCountFields = recordFields<HardwareQualificationMetricCount>(
    field("metric", &HardwareQualificationMetricCount::metric), field("count", &HardwareQualificationMetricCount::count));

const auto kTopologyFields = recordFields<Topology>(
    field("metricSampleCounts", &Topology::metricSampleCounts), field("fanCount", &Topology::fanCount),
    field("qualifiedCPUTemperatureChannelCount", &Topology::qualifiedCPUTemperatureChannelCount),
    field("expectedCPUTemperatureChannelCount", &Topology::expectedCPUTemperatureChannelCount),
    field("qualifiedGPUTemperatureChannelCount", &Topology::qualifiedGPUTemperatureChannelCount),
    field("expectedGPUTemperatureChannelCount", &Topology::expectedGPUTemperatureChannelCount),
    field("readableDisplayCount", &Topology::readableDisplayCount),
    field("controlledDisplayCount", &Topology::controlledDisplayCount));

const auto kReceiptFields = recordFields<Receipt>(
    field("schemaVersion", &Receipt::schemaVersion), field("generatedAt", &Receipt::generatedAt),
    field("machineModelIdentifier", &Receipt::machineModelIdentifier),
    field("operatingSystemVersion", &Receipt::operatingSystemVersion),
    field("applicationBuild", &Receipt::applicationBuild),
    field("helperProtocolVersion", &Receipt::helperProtocolVersion), field("helperBuild", &Receipt::helperBuild),
    field("guardianProtocolVersion", &Receipt::guardianProtocolVersion),
    field("guardianBuild", &Receipt::guardianBuild), field("secureSuiteReadiness", &Receipt::secureSuiteReadiness),
    field("recoveryReadState", &Receipt::recoveryReadState), field("capabilities", &Receipt::capabilities),
    field("backendProbes", &Receipt::backendProbes), field("topology", &Receipt::topology));

[[noreturn]] void refuse(Failure failure) { throw QualificationError<Failure>(failure); }

bool isBuild(std::string_view text) {
    return isBoundedReceiptString(text, kBuildBytes, containsDisallowedModelCharacter);
}

void validateIdentity(const Receipt& receipt) {
    const bool sound = [&] {
        if (!isBoundedReceiptString(receipt.machineModelIdentifier, kModelBytes, containsDisallowedModelCharacter)) {
            return false;
        }
        if (!isBoundedReceiptString(receipt.operatingSystemVersion, kOperatingSystemBytes, containsControlCharacters)) {
            return false;
        }
        if (!isBuild(receipt.applicationBuild)) return false;
        if (receipt.helperProtocolVersion != HardwareHelperProtocol::currentVersion) return false;
        if (receipt.helperBuild && !isBuild(*receipt.helperBuild)) return false;
        if (receipt.guardianBuild) {
            if (!isBuild(*receipt.guardianBuild) || receipt.guardianProtocolVersion != FanGuardianProtocol::version) {
                return false;
            }
        } else if (receipt.guardianProtocolVersion) {
            return false;
        }
        if (receipt.secureSuiteReadiness == HardwareHelperDiagnosticReadiness::healthyReadOnly) {
            return receipt.helperBuild == PrivilegedServiceReleaseIdentity::helperBuild &&
                   receipt.guardianBuild == PrivilegedServiceReleaseIdentity::guardianBuild;
        }
        return true;
    }();
    if (!sound) refuse(Failure::invalidIdentity);
}

bool inCountRange(std::int64_t value) {
    return value >= 0 && value <= HardwareQualificationReceiptPolicy::maximumCount;
}

// The capability rows backed by a number of samples; fanPolicy has fixed values instead.
void validateCountedCapability(const Capability& row, Source requiredSource, std::int64_t evidence,
                               Availability availabilityWithEvidence) {
    const bool claimsAvailable =
        row.availability == Availability::availableReadOnly || row.availability == Availability::availableControlled;
    const bool sound = row.source == requiredSource &&
                       (evidence > 0 ? row.availability == availabilityWithEvidence &&
                                           row.validation == HardwareValidationLevel::hardwareTested
                                     : !claimsAvailable);
    if (!sound) refuse(Failure::inconsistentCapability);
}

}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(HardwareQualificationReceiptError, kErrorNames)

bool isBoundedReceiptString(std::string_view text, std::size_t maximumBytes,
                            bool (*containsForbidden)(std::string_view)) {
    return !text.empty() && text.size() <= maximumBytes && !containsForbidden(text);
}

Topology Topology::make(const std::map<TelemetryMetric, std::int64_t>& metricCounts, std::int64_t fanCount,
                        std::int64_t qualifiedCPUTemperatureChannelCount,
                        std::int64_t expectedCPUTemperatureChannelCount,
                        std::int64_t qualifiedGPUTemperatureChannelCount,
                        std::int64_t expectedGPUTemperatureChannelCount, std::int64_t readableDisplayCount,
                        std::int64_t controlledDisplayCount) {
    Topology topology{{},
                      fanCount,
                      qualifiedCPUTemperatureChannelCount,
                      expectedCPUTemperatureChannelCount,
                      qualifiedGPUTemperatureChannelCount,
                      expectedGPUTemperatureChannelCount,
                      readableDisplayCount,
                      controlledDisplayCount};
    for (const auto& [metric, count] : metricCounts) topology.metricSampleCounts.push_back({metric, count});
    std::sort(topology.metricSampleCounts.begin(), topology.metricSampleCounts.end(),
              [](const auto& a, const auto& b) { return toString(a.metric) < toString(b.metric); });
    return topology;
}

void Coding<Capability>::encode(Encoder& encoder, const Capability& value) { kCapabilityFields.encode(encoder, value); }
Capability Coding<Capability>::decode(const Decoder& decoder) { return kCapabilityFields.decode(decoder); }
void Coding<HardwareQualificationMetricCount>::encode(Encoder& encoder, const HardwareQualificationMetricCount& value) {
    kMetricCountFields.encode(encoder, value);
}
HardwareQualificationMetricCount Coding<HardwareQualificationMetricCount>::decode(const Decoder& decoder) {
    return kMetricCountFields.decode(decoder);
}
void Coding<Topology>::encode(Encoder& encoder, const Topology& value) { kTopologyFields.encode(encoder, value); }
Topology Coding<Topology>::decode(const Decoder& decoder) { return kTopologyFields.decode(decoder); }
void Coding<Receipt>::encode(Encoder& encoder, const Receipt& value) { kReceiptFields.encode(encoder, value); }
Receipt Coding<Receipt>::decode(const Decoder& decoder) { return kReceiptFields.decode(decoder); }

namespace HardwareQualificationReceiptPolicy {

bool isMetric(TelemetryMetric metric, HardwareSensorBackend backend) {
    return backend == HardwareSensorBackend::appleSMC ? contains(kAppleSMCMetrics, metric)
                                                      : contains(kPowermetricsMetrics, metric);
}

void validate(const Receipt& receipt, Date now) {
    if (receipt.schemaVersion != schemaVersion) refuse(Failure::unsupportedSchema);
    const double age = now.timeIntervalSinceReferenceDate - receipt.generatedAt.timeIntervalSinceReferenceDate;
    if (!(age >= 0 && age <= maximumReceiptAge)) refuse(Failure::invalidTimestamp);
    validateIdentity(receipt);

    std::map<HardwareCapability, const Capability*> rows;
    for (const Capability& row : receipt.capabilities) rows.emplace(row.capability, &row);
    if (receipt.capabilities.size() != allHardwareCapabilities.size() || rows.size() != allHardwareCapabilities.size()) {
        refuse(Failure::incompleteCapabilitySet);
    }
    std::set<HardwareSensorBackend> backends;
    for (const auto& probe : receipt.backendProbes) backends.insert(probe.backend);
    if (receipt.backendProbes.size() != allHardwareSensorBackends.size() ||
        backends.size() != allHardwareSensorBackends.size()) {
        refuse(Failure::incompleteBackendSet);
    }

    const Topology& topology = receipt.topology;
    std::map<Metric, std::int64_t> counts;
    for (const auto& entry : topology.metricSampleCounts) {
        if (!counts.emplace(entry.metric, entry.count).second) refuse(Failure::inconsistentTopology);
    }
    for (const auto& [metric, count] : counts) {
        if (!contains(kPrivilegedMetrics, metric)) refuse(Failure::forbiddenMetric);
    }
    for (const auto& [metric, count] : counts) {
        if (!inCountRange(count)) refuse(Failure::invalidCount);
    }
    for (std::int64_t value : {topology.fanCount, topology.qualifiedCPUTemperatureChannelCount,
                               topology.expectedCPUTemperatureChannelCount, topology.qualifiedGPUTemperatureChannelCount,
                               topology.expectedGPUTemperatureChannelCount, topology.readableDisplayCount,
                               topology.controlledDisplayCount}) {
        if (!inCountRange(value)) refuse(Failure::invalidCount);
    }
    auto count = [&](Metric metric) {
        auto found = counts.find(metric);
        return found == counts.end() ? std::int64_t{0} : found->second;
    };

    for (const auto& probe : receipt.backendProbes) {
        const double probeAge =
            receipt.generatedAt.timeIntervalSinceReferenceDate - probe.observedAt.timeIntervalSinceReferenceDate;
        if (!(probeAge >= 0 && probeAge <= maximumProbeAge) || !inCountRange(probe.sampleCount)) {
            refuse(Failure::invalidTimestamp);
        }
        std::int64_t backendSamples = 0;
        for (const auto& [metric, value] : counts) {
            if (isMetric(metric, probe.backend)) backendSamples += value;
        }
        const bool qualified = probe.state == HardwareSensorProbeState::qualified;
        if (backendSamples != probe.sampleCount || qualified != (probe.sampleCount > 0)) {
            refuse(Failure::inconsistentBackendEvidence);
        }
    }

    const bool topologySound = count(Metric::fanSpeed) == topology.fanCount &&
                               count(Metric::cpuTemperature) == topology.qualifiedCPUTemperatureChannelCount &&
                               count(Metric::gpuTemperature) == topology.qualifiedGPUTemperatureChannelCount &&
                               topology.qualifiedCPUTemperatureChannelCount <= topology.expectedCPUTemperatureChannelCount &&
                               topology.qualifiedGPUTemperatureChannelCount <= topology.expectedGPUTemperatureChannelCount &&
                               topology.controlledDisplayCount <= topology.readableDisplayCount;
    if (!topologySound) refuse(Failure::inconsistentTopology);

    std::int64_t powerSamples = 0;
    for (Metric metric : kPowermetricsMetrics) powerSamples += count(metric);
    validateCountedCapability(*rows.at(HardwareCapability::numericTemperatures), Source::privilegedHelper,
                              count(Metric::cpuTemperature) + count(Metric::gpuTemperature),
                              Availability::availableReadOnly);
    validateCountedCapability(*rows.at(HardwareCapability::fanTelemetry), Source::privilegedHelper, topology.fanCount,
                              Availability::availableReadOnly);
    validateCountedCapability(*rows.at(HardwareCapability::privilegedPowerSamples), Source::privilegedHelper,
                              powerSamples, Availability::availableReadOnly);
    validateCountedCapability(*rows.at(HardwareCapability::displayBrightness), Source::publicAPI,
                              topology.readableDisplayCount,
                              topology.controlledDisplayCount > 0 ? Availability::availableControlled
                                                                  : Availability::availableReadOnly);
    const Capability& fanPolicy = *rows.at(HardwareCapability::fanPolicy);
    if (fanPolicy.availability != Availability::unavailable || fanPolicy.source != Source::none ||
        fanPolicy.validation != HardwareValidationLevel::notValidated) {
        refuse(Failure::inconsistentCapability);
    }
}

}  // namespace HardwareQualificationReceiptPolicy

namespace HardwareQualificationReceiptEncoder {

Bytes encode(const Receipt& receipt, Date now) {
    HardwareQualificationReceiptPolicy::validate(receipt, now);
    return bytesFromString(qualificationDocumentEncoder().encode(receipt));
}

}  // namespace HardwareQualificationReceiptEncoder

}  // namespace zolvat
