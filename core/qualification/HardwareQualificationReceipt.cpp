/*
 * Checks that a receipt describing one machine's sensors, displays and services agrees with
 * itself, and encodes it once it does. The same facts appear several times in a receipt, as metric
 * counts, backend probes, topology numbers and capability rows, and validate compares them with
 * one another. Its steps build on each other: completeness first, then ranges, then the
 * comparisons, which look up rows and add counts without further tests. The caller supplies the
 * current time, and the first broken rule ends the check with an exception.
 */
#include "core/qualification/HardwareQualificationReceipt.hpp"

#include <algorithm>
#include <set>

#include "base/RecordCoding.hpp"
#include "core/fan/FanTextChecks.hpp"
#include "core/helper/PrivilegedServiceReleaseIdentity.hpp"
#include "core/records/TextChecks.hpp"

namespace zolvat {

namespace {

using ReceiptFailure = HardwareQualificationReceiptError;
using QualificationReceipt = HardwareQualificationReceipt;
using Topology = HardwareQualificationTopology;
using ReceiptCapability = HardwareQualificationCapability;
using Metric = TelemetryMetric;
using ReceiptAvailability = HardwareCapabilityAvailability;
using CapabilitySource = HardwareCapabilitySource;

// In the order of the enum's cases in the header, so both lists have to be changed together.
constexpr std::array<std::string_view, 10> kReceiptErrorNames{
    "unsupportedSchema", "invalidTimestamp", "invalidIdentity",  "incompleteCapabilitySet",     "incompleteBackendSet",
    "invalidCount",      "forbiddenMetric",  "inconsistentBackendEvidence", "inconsistentTopology", "inconsistentCapability",
};

// These limits count bytes, not characters, so text outside ASCII reaches them sooner.
constexpr std::size_t kReceiptModelBytes = 64;
constexpr std::size_t kOperatingSystemBytes = 160;
constexpr std::size_t kReceiptBuildBytes = 32;

// The union of the two backend lists below, three metrics and four. A metric added here but to
// neither of them would pass the forbidden-metric check and then count towards no probe.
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

const auto kCapabilityFields = recordFields<ReceiptCapability>(
    field("capability", &ReceiptCapability::capability), field("availability", &ReceiptCapability::availability),
    field("source", &ReceiptCapability::source), field("readback", &ReceiptCapability::readback),
    field("rollback", &ReceiptCapability::rollback), field("validation", &ReceiptCapability::validation));

const auto kReceiptMetricCountFields = recordFields<HardwareQualificationMetricCount>(
    field("metric", &HardwareQualificationMetricCount::metric), field("count", &HardwareQualificationMetricCount::count));

const auto kTopologyFields = recordFields<Topology>(
    field("metricSampleCounts", &Topology::metricSampleCounts), field("fanCount", &Topology::fanCount),
    field("qualifiedCPUTemperatureChannelCount", &Topology::qualifiedCPUTemperatureChannelCount),
    field("expectedCPUTemperatureChannelCount", &Topology::expectedCPUTemperatureChannelCount),
    field("qualifiedGPUTemperatureChannelCount", &Topology::qualifiedGPUTemperatureChannelCount),
    field("expectedGPUTemperatureChannelCount", &Topology::expectedGPUTemperatureChannelCount),
    field("readableDisplayCount", &Topology::readableDisplayCount),
    field("controlledDisplayCount", &Topology::controlledDisplayCount));

// The keys form the exported document; the Coding functions below use this one table for both
// directions, so writing and reading cannot drift apart.
const auto kQualificationReceiptFields = recordFields<QualificationReceipt>(
    field("schemaVersion", &QualificationReceipt::schemaVersion), field("generatedAt", &QualificationReceipt::generatedAt),
    field("machineModelIdentifier", &QualificationReceipt::machineModelIdentifier),
    field("operatingSystemVersion", &QualificationReceipt::operatingSystemVersion),
    field("applicationBuild", &QualificationReceipt::applicationBuild),
    field("helperProtocolVersion", &QualificationReceipt::helperProtocolVersion), field("helperBuild", &QualificationReceipt::helperBuild),
    field("guardianProtocolVersion", &QualificationReceipt::guardianProtocolVersion),
    field("guardianBuild", &QualificationReceipt::guardianBuild), field("secureSuiteReadiness", &QualificationReceipt::secureSuiteReadiness),
    field("recoveryReadState", &QualificationReceipt::recoveryReadState), field("capabilities", &QualificationReceipt::capabilities),
    field("backendProbes", &QualificationReceipt::backendProbes), field("topology", &QualificationReceipt::topology));

[[noreturn]] void refuseReceipt(ReceiptFailure failure) { throw QualificationError<ReceiptFailure>(failure); }

// Builds follow the same character rule as the model identifier, with a shorter limit.
bool isReceiptBuild(std::string_view text) {
    return isBoundedReceiptString(text, kReceiptBuildBytes, containsDisallowedModelCharacter);
}

void validateIdentity(const QualificationReceipt& receipt) {
    // The lambda allows an early return at the first broken rule while all of them end in the one
    // refusal below.
    const bool sound = [&] {
        if (!isBoundedReceiptString(receipt.machineModelIdentifier, kReceiptModelBytes, containsDisallowedModelCharacter)) {
            return false;
        }
        if (!isBoundedReceiptString(receipt.operatingSystemVersion, kOperatingSystemBytes, containsControlCharacters)) {
            return false;
        }
        if (!isReceiptBuild(receipt.applicationBuild)) return false;
        // Required even when no helper build is recorded, because the receipt's protocol version
        // is not tied to a helper having answered.
        if (receipt.helperProtocolVersion != HardwareHelperProtocol::currentVersion) return false;
        if (receipt.helperBuild && !isReceiptBuild(*receipt.helperBuild)) return false;
        // Guardian build and protocol version belong together: a build needs the expected version,
        // and without a build the version must be absent as well.
        if (receipt.guardianBuild) {
            if (!isReceiptBuild(*receipt.guardianBuild) || receipt.guardianProtocolVersion != FanGuardianProtocol::version) {
                return false;
            }
        } else if (receipt.guardianProtocolVersion) {
            return false;
        }
        // A healthy suite must name exactly the released builds. An empty optional is unequal to
        // any value, so a missing helper or guardian build is refused here too, although the rules
        // above accept it.
        if (receipt.secureSuiteReadiness == HardwareHelperDiagnosticReadiness::healthyReadOnly) {
            return receipt.helperBuild == PrivilegedServiceReleaseIdentity::helperBuild &&
                   receipt.guardianBuild == PrivilegedServiceReleaseIdentity::guardianBuild;
        }
        return true;
    }();
    if (!sound) refuseReceipt(ReceiptFailure::invalidIdentity);
}

// Both ends are included; zero is a valid count and means that nothing was observed.
bool inCountRange(std::int64_t value) {
    return value >= 0 && value <= HardwareQualificationReceiptPolicy::maximumCount;
}

// The capability rows backed by a number of samples; fanPolicy has fixed values instead.
void validateCountedCapability(const ReceiptCapability& row, CapabilitySource requiredSource, std::int64_t evidence,
                               ReceiptAvailability availabilityWithEvidence) {
    // Both available states count as a claim, so a row without evidence cannot escape by naming
    // the other one.
    const bool claimsAvailable =
        row.availability == ReceiptAvailability::availableReadOnly || row.availability == ReceiptAvailability::availableControlled;
    // The source must fit in either case. With 12 samples the row has to show the given
    // availability and hardwareTested; with 0 samples it may show any state except the two
    // available ones, and its validation level is not looked at.
    const bool sound = row.source == requiredSource &&
                       (evidence > 0 ? row.availability == availabilityWithEvidence &&
                                           row.validation == HardwareValidationLevel::hardwareTested
                                     : !claimsAvailable);
    if (!sound) refuseReceipt(ReceiptFailure::inconsistentCapability);
}

}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(HardwareQualificationReceiptError, kReceiptErrorNames)

bool isBoundedReceiptString(std::string_view text, std::size_t maximumBytes,
                            bool (*containsForbidden)(std::string_view)) {
    // The order matters for cost and meaning: empty and oversized text is refused before the
    // character test runs, so that test sees text within the limit.
    return !text.empty() && text.size() <= maximumBytes && !containsForbidden(text);
}

Topology Topology::make(const std::map<TelemetryMetric, std::int64_t>& metricCounts, std::int64_t fanCount,
                        std::int64_t qualifiedCPUTemperatureChannelCount,
                        std::int64_t expectedCPUTemperatureChannelCount,
                        std::int64_t qualifiedGPUTemperatureChannelCount,
                        std::int64_t expectedGPUTemperatureChannelCount, std::int64_t readableDisplayCount,
                        std::int64_t controlledDisplayCount) {
    // Filled by position in the order of the struct's fields. The seven numbers share one type, so
    // two swapped arguments or lines would still compile.
    Topology topology{{},
                      fanCount,
                      qualifiedCPUTemperatureChannelCount,
                      expectedCPUTemperatureChannelCount,
                      qualifiedGPUTemperatureChannelCount,
                      expectedGPUTemperatureChannelCount,
                      readableDisplayCount,
                      controlledDisplayCount};
    // The map has unique keys, so the list cannot hold the duplicate metrics that validate
    // refuses. Metrics with a count of zero are kept.
    for (const auto& [metric, count] : metricCounts) topology.metricSampleCounts.push_back({metric, count});
    // Sorted by text, because the map's order follows the enum's values. The order of the list
    // then stays the same if the enum's cases are rearranged.
    std::sort(topology.metricSampleCounts.begin(), topology.metricSampleCounts.end(),
              [](const auto& a, const auto& b) { return toString(a.metric) < toString(b.metric); });
    return topology;
}

void Coding<ReceiptCapability>::encode(Encoder& encoder, const ReceiptCapability& value) { kCapabilityFields.encode(encoder, value); }
ReceiptCapability Coding<ReceiptCapability>::decode(const Decoder& decoder) { return kCapabilityFields.decode(decoder); }
void Coding<HardwareQualificationMetricCount>::encode(Encoder& encoder, const HardwareQualificationMetricCount& value) {
    kReceiptMetricCountFields.encode(encoder, value);
}
HardwareQualificationMetricCount Coding<HardwareQualificationMetricCount>::decode(const Decoder& decoder) {
    return kReceiptMetricCountFields.decode(decoder);
}
void Coding<Topology>::encode(Encoder& encoder, const Topology& value) { kTopologyFields.encode(encoder, value); }
Topology Coding<Topology>::decode(const Decoder& decoder) { return kTopologyFields.decode(decoder); }
void Coding<QualificationReceipt>::encode(Encoder& encoder, const QualificationReceipt& value) { kQualificationReceiptFields.encode(encoder, value); }
QualificationReceipt Coding<QualificationReceipt>::decode(const Decoder& decoder) { return kQualificationReceiptFields.decode(decoder); }

namespace HardwareQualificationReceiptPolicy {

// Every backend other than appleSMC is treated as powermetrics, so a further backend would need a
// branch of its own here.
bool isMetric(TelemetryMetric metric, HardwareSensorBackend backend) {
    return backend == HardwareSensorBackend::appleSMC ? contains(kAppleSMCMetrics, metric)
                                                      : contains(kPowermetricsMetrics, metric);
}

void validate(const QualificationReceipt& receipt, Date now) {
    if (receipt.schemaVersion != schemaVersion) refuseReceipt(ReceiptFailure::unsupportedSchema);
    // Positive when the receipt lies in the past; a receipt dated after `now` gives a negative age
    // and is refused.
    const double age = now.timeIntervalSinceReferenceDate - receipt.generatedAt.timeIntervalSinceReferenceDate;
    // Written as the negation of the accepted range so that a NaN age, for which both comparisons
    // are false, is refused as well. An age of exactly maximumReceiptAge still passes.
    if (!(age >= 0 && age <= maximumReceiptAge)) refuseReceipt(ReceiptFailure::invalidTimestamp);
    validateIdentity(receipt);

    // The pointers refer to rows inside the receipt, which outlives this call.
    std::map<HardwareCapability, const ReceiptCapability*> rows;
    for (const ReceiptCapability& row : receipt.capabilities) rows.emplace(row.capability, &row);
    // Comparing both sizes finds missing and repeated rows: a repeated capability leaves the
    // vector at full length but the map one short. The rows.at calls further down rely on this
    // check.
    if (receipt.capabilities.size() != allHardwareCapabilities.size() || rows.size() != allHardwareCapabilities.size()) {
        refuseReceipt(ReceiptFailure::incompleteCapabilitySet);
    }
    std::set<HardwareSensorBackend> backends;
    for (const auto& probe : receipt.backendProbes) backends.insert(probe.backend);
    // The same double comparison for the probes, so each backend is judged exactly once in the
    // loop below.
    if (receipt.backendProbes.size() != allHardwareSensorBackends.size() ||
        backends.size() != allHardwareSensorBackends.size()) {
        refuseReceipt(ReceiptFailure::incompleteBackendSet);
    }

    const Topology& topology = receipt.topology;
    std::map<Metric, std::int64_t> counts;
    for (const auto& entry : topology.metricSampleCounts) {
        // A repeated metric is refused at once, because emplace would keep the first count and
        // silently drop the second.
        if (!counts.emplace(entry.metric, entry.count).second) refuseReceipt(ReceiptFailure::inconsistentTopology);
    }
    // This loop finishes before ranges are looked at, so a receipt with a forbidden metric and a
    // bad count is reported as forbiddenMetric whichever metric comes first.
    for (const auto& [metric, count] : counts) {
        if (!contains(kPrivilegedMetrics, metric)) refuseReceipt(ReceiptFailure::forbiddenMetric);
    }
    for (const auto& [metric, count] : counts) {
        if (!inCountRange(count)) refuseReceipt(ReceiptFailure::invalidCount);
    }
    // Needed before the comparisons below: a controlledDisplayCount of -1 would otherwise satisfy
    // the rule that it must not exceed readableDisplayCount.
    for (std::int64_t value : {topology.fanCount, topology.qualifiedCPUTemperatureChannelCount,
                               topology.expectedCPUTemperatureChannelCount, topology.qualifiedGPUTemperatureChannelCount,
                               topology.expectedGPUTemperatureChannelCount, topology.readableDisplayCount,
                               topology.controlledDisplayCount}) {
        if (!inCountRange(value)) refuseReceipt(ReceiptFailure::invalidCount);
    }
    // A metric that is not listed reads as zero, so leaving it out and listing it with a count of
    // 0 are equivalent in the checks that follow.
    auto count = [&](Metric metric) {
        auto found = counts.find(metric);
        return found == counts.end() ? std::int64_t{0} : found->second;
    };

    for (const auto& probe : receipt.backendProbes) {
        // Measured against the receipt's time and not `now`, so a probe must precede its receipt,
        // and a receipt that waits before being checked does not make its probes too old.
        const double probeAge =
            receipt.generatedAt.timeIntervalSinceReferenceDate - probe.observedAt.timeIntervalSinceReferenceDate;
        if (!(probeAge >= 0 && probeAge <= maximumProbeAge) || !inCountRange(probe.sampleCount)) {
            refuseReceipt(ReceiptFailure::invalidTimestamp);
        }
        // Each probe must account for exactly the samples of its own metrics. With cpuTemperature
        // 10, gpuTemperature 4, fanSpeed 2 and cpuPower 5, the appleSMC probe has to state 16 and
        // the powermetrics probe 5.
        std::int64_t backendSamples = 0;
        for (const auto& [metric, value] : counts) {
            if (isMetric(metric, probe.backend)) backendSamples += value;
        }
        // The state has to agree with the count in both directions: qualified with 0 samples is
        // refused, and so is any other state with 3.
        const bool qualified = probe.state == HardwareSensorProbeState::qualified;
        if (backendSamples != probe.sampleCount || qualified != (probe.sampleCount > 0)) {
            refuseReceipt(ReceiptFailure::inconsistentBackendEvidence);
        }
    }

    // Fans and temperature channels are recorded both as metric counts and as topology numbers,
    // which must be equal. Qualified channels may fall short of the expected ones, such as 8 of
    // 10, but not exceed them, and a controlled display must also be a readable one.
    const bool topologySound = count(Metric::fanSpeed) == topology.fanCount &&
                               count(Metric::cpuTemperature) == topology.qualifiedCPUTemperatureChannelCount &&
                               count(Metric::gpuTemperature) == topology.qualifiedGPUTemperatureChannelCount &&
                               topology.qualifiedCPUTemperatureChannelCount <= topology.expectedCPUTemperatureChannelCount &&
                               topology.qualifiedGPUTemperatureChannelCount <= topology.expectedGPUTemperatureChannelCount &&
                               topology.controlledDisplayCount <= topology.readableDisplayCount;
    if (!topologySound) refuseReceipt(ReceiptFailure::inconsistentTopology);

    // The four power metrics share one capability row, so a sample of any of them counts as
    // evidence for it.
    std::int64_t powerSamples = 0;
    for (Metric metric : kPowermetricsMetrics) powerSamples += count(metric);
    // CPU and GPU temperatures are added as well: 10 CPU samples and 0 GPU samples still require
    // the row to be availableReadOnly.
    validateCountedCapability(*rows.at(HardwareCapability::numericTemperatures), CapabilitySource::privilegedHelper,
                              count(Metric::cpuTemperature) + count(Metric::gpuTemperature),
                              ReceiptAvailability::availableReadOnly);
    // The topology check has already made fanCount equal to the fanSpeed count, so either would
    // serve as evidence.
    validateCountedCapability(*rows.at(HardwareCapability::fanTelemetry), CapabilitySource::privilegedHelper, topology.fanCount,
                              ReceiptAvailability::availableReadOnly);
    validateCountedCapability(*rows.at(HardwareCapability::privilegedPowerSamples), CapabilitySource::privilegedHelper,
                              powerSamples, ReceiptAvailability::availableReadOnly);
    // The required state depends on control: 2 readable displays with 1 controlled need
    // availableControlled, and with 0 controlled availableReadOnly. With no readable display the
    // controlled count is 0 too, and neither available state is accepted.
    validateCountedCapability(*rows.at(HardwareCapability::displayBrightness), CapabilitySource::publicAPI,
                              topology.readableDisplayCount,
                              topology.controlledDisplayCount > 0 ? ReceiptAvailability::availableControlled
                                                                  : ReceiptAvailability::availableReadOnly);
    // This row has no count behind it, so its values are fixed: a receipt that presents fan policy
    // as available, sourced or validated is refused whatever its samples say.
    const ReceiptCapability& fanPolicy = *rows.at(HardwareCapability::fanPolicy);
    if (fanPolicy.availability != ReceiptAvailability::unavailable || fanPolicy.source != CapabilitySource::none ||
        fanPolicy.validation != HardwareValidationLevel::notValidated) {
        refuseReceipt(ReceiptFailure::inconsistentCapability);
    }
}

}  // namespace HardwareQualificationReceiptPolicy

namespace HardwareQualificationReceiptEncoder {

// The result depends on `now` as well as on the receipt: the same receipt can be encoded today and
// refused with invalidTimestamp once it is older than maximumReceiptAge.
Bytes encode(const QualificationReceipt& receipt, Date now) {
    HardwareQualificationReceiptPolicy::validate(receipt, now);
    return bytesFromString(qualificationDocumentEncoder().encode(receipt));
}

}  // namespace HardwareQualificationReceiptEncoder

}  // namespace zolvat
