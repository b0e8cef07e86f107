/*
 * Raises the temperature and fan entries of a capability set to tested, read-only access when the
 * samples at hand support it. Each entry needs its hardware envelope and at least one matching
 * sample from the privileged sensor with a channel identifier; temperatures must also pass the
 * complete coverage check. The two are judged independently, and an entry without enough evidence
 * keeps the value it had in the base set.
 */
#include "core/sensors/SMCSensorCapabilityQualifier.hpp"

#include <algorithm>

namespace zolvat {

namespace {

bool isPrivilegedChannelSample(const TelemetrySample& sample) {
    return sample.provenance == TelemetryProvenance::privilegedSensor && sample.channelIdentifier.has_value();
}

bool completeTemperatureCoverage(const TemperatureHardwareEnvelope& envelope,
                                 const std::vector<TelemetrySample>& temperatures) {
    // Turns the policy's coverage exception into a plain no, so incomplete coverage withholds the
    // capability without failing the whole call.
    try {
        SMCTemperatureCoveragePolicy::validateComplete(envelope, temperatures);
        return true;
    } catch (const SMCTemperatureCoverageError&) {
        return false;
    }
}

const HardwareCapabilityAssessment kReadOnlyTested{.availability = HardwareCapabilityAvailability::availableReadOnly,
                                                   .source = HardwareCapabilitySource::privilegedHelper,
                                                   .readback = HardwareReadbackRequirement::notApplicable,
                                                   .rollback = HardwareRollbackRequirement::notApplicable,
                                                   .validation = HardwareValidationLevel::hardwareTested};

}  // namespace

HardwareHelperCapabilities SMCSensorCapabilityQualifier::qualifiedCapabilities(
    const HardwareHelperCapabilities& base, const std::vector<TelemetrySample>& samples,
    const std::optional<FanHardwareEnvelope>& fanHardware,
    const std::optional<TemperatureHardwareEnvelope>& temperatureHardware) {
    std::vector<TelemetrySample> temperatures;
    std::copy_if(samples.begin(), samples.end(), std::back_inserter(temperatures), [](const auto& sample) {
        return sample.metric == TelemetryMetric::cpuTemperature || sample.metric == TelemetryMetric::gpuTemperature;
    });
    HardwareHelperCapabilities result = base;
    // The envelope is tested first because the next operand dereferences it. Coverage is judged on
    // temperature samples of any provenance, hence the separate search for a privileged one.
    if (temperatureHardware && completeTemperatureCoverage(*temperatureHardware, temperatures) &&
        std::any_of(temperatures.begin(), temperatures.end(), isPrivilegedChannelSample)) {
        result = result.replacing(HardwareCapability::numericTemperatures, kReadOnlyTested);
    }
    if (fanHardware && std::any_of(samples.begin(), samples.end(), [](const auto& sample) {
            return sample.metric == TelemetryMetric::fanSpeed && isPrivilegedChannelSample(sample);
        })) {
        // Replaces in result, not in base, so a temperature upgrade made above is kept.
        result = result.replacing(HardwareCapability::fanTelemetry, kReadOnlyTested);
    }
    return result;
}

}  // namespace zolvat
