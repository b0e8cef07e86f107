/*
 * Builds the capability matrix from a snapshot in layers, each replacing entries of the one
 * before. The samples are split by backend, the power decoder makes the base matrix, and the SMC
 * qualifier adds its findings to it. Probe evidence then marks families this machine does not
 * have, and the brightness assessment goes in last. Brightness is checked against a fixed table
 * wherever it is merged, so an unknown combination leaves the matrix as it was.
 */
#include "core/helper/HardwareSensorCapabilityReducer.hpp"

#include <algorithm>

#include "core/sensors/PowermetricsPowerDecoder.hpp"
#include "core/sensors/SMCSensorCapabilityQualifier.hpp"

namespace zolvat {

namespace {

using ReducerAvailability = HardwareCapabilityAvailability;
using Readback = HardwareReadbackRequirement;
using Rollback = HardwareRollbackRequirement;
using ValidationLevel = HardwareValidationLevel;

// One permitted combination; the four fields are matched together, not one by one.
struct BrightnessRow {
    ReducerAvailability availability;
    Readback readback;
    Rollback rollback;
    ValidationLevel validation;
};

// The display-brightness assessments the application produces, and the one of `transportOnly`.
constexpr BrightnessRow kAcceptableBrightness[] = {
    {ReducerAvailability::unsupportedOnCurrentHardware, Readback::required, Rollback::required, ValidationLevel::apiDocumented},
    {ReducerAvailability::probeRequired, Readback::required, Rollback::required, ValidationLevel::apiDocumented},
    {ReducerAvailability::availableReadOnly, Readback::verified, Rollback::required, ValidationLevel::hardwareTested},
    {ReducerAvailability::availableControlled, Readback::verified, Rollback::verified, ValidationLevel::hardwareTested},
};

bool isAcceptable(const HardwareCapabilityAssessment& assessment) {
    // The rows do not hold a source, so it is tested apart: an assessment that matches a row but
    // came from elsewhere is refused.
    if (assessment.source != HardwareCapabilitySource::publicAPI) return false;
    for (const BrightnessRow& row : kAcceptableBrightness) {
        // For example, availableReadOnly passes with readback verified, rollback required and
        // hardwareTested; the same with readback merely required matches no row.
        if (assessment.availability == row.availability && assessment.readback == row.readback &&
            assessment.rollback == row.rollback && assessment.validation == row.validation) {
            return true;
        }
    }
    return false;
}

// A machine read through hwmon has exactly the channels read: a family it has none of (a fanless
// laptop's fans, or every family where hwmon lists no sensor at all) is absent from this hardware,
// which is what the helper's read found.
const HardwareCapabilityAssessment kAbsentOnThisHardware{.availability = ReducerAvailability::unsupportedOnCurrentHardware,
                                                         .source = HardwareCapabilitySource::privilegedHelper,
                                                         .readback = Readback::notApplicable,
                                                         .rollback = Rollback::notApplicable,
                                                         .validation = ValidationLevel::hardwareTested};

// A single probe must meet all the conditions. The unsupportedHardware state counts as well,
// because a completed hwmon read that found no sensors also shows what is absent; in other states
// a missing envelope proves nothing.
bool readThroughHwmon(const HardwareSensorSnapshot& snapshot) {
    return std::any_of(snapshot.probes.begin(), snapshot.probes.end(), [](const HardwareSensorProbeEvidence& probe) {
        return probe.backend == HardwareSensorBackend::appleSMC && probe.source == HardwareSensorSource::hwmon &&
               (probe.state == HardwareSensorProbeState::qualified ||
                probe.state == HardwareSensorProbeState::unsupportedHardware);
    });
}

// The helper found no power counters on this computer at all (no powercap zone where there is no
// powermetrics): its power samples are absent from this hardware, as a fanless laptop's fans are.
bool hasNoPowerCounters(const HardwareSensorSnapshot& snapshot) {
    // All four conditions must hold for one probe. One that names a source or counted a sample did
    // find something, so it does not show that the counters are absent.
    return std::any_of(snapshot.probes.begin(), snapshot.probes.end(), [](const HardwareSensorProbeEvidence& probe) {
        return probe.backend == HardwareSensorBackend::powermetrics &&
               probe.state == HardwareSensorProbeState::unsupportedHardware && !probe.source && probe.sampleCount == 0;
    });
}

}  // namespace

std::optional<HardwareCapabilityAssessment> HardwareSensorCapabilityReducer::publicBrightness(
    const HardwareHelperCapabilities& matrix) {
    // find rather than an indexed lookup, since the matrix may lack the entry; the result is a
    // copy, independent of the matrix.
    auto found = matrix.assessments.find(HardwareCapability::displayBrightness);
    if (found == matrix.assessments.end()) return std::nullopt;
    return found->second;
}

HardwareHelperCapabilities HardwareSensorCapabilityReducer::preservingPublicBrightness(
    const std::optional<HardwareCapabilityAssessment>& publicBrightness, const HardwareHelperCapabilities& matrix) {
    // An absent assessment and one outside the table are treated alike: the matrix is returned as
    // given, with whatever brightness entry it already has.
    if (!publicBrightness || !isAcceptable(*publicBrightness)) return matrix;
    return matrix.replacing(HardwareCapability::displayBrightness, *publicBrightness);
}

HardwareHelperCapabilities HardwareSensorCapabilityReducer::revokingPrivilegedCapabilities(
    const std::optional<HardwareCapabilityAssessment>& publicBrightness) {
    // Starts from the transport-only matrix, so nothing from an earlier privileged reading is
    // carried over.
    return preservingPublicBrightness(publicBrightness, HardwareHelperCapabilities::transportOnly());
}

HardwareHelperCapabilities HardwareSensorCapabilityReducer::capabilities(
    const HardwareSensorSnapshot& snapshot, const std::optional<HardwareCapabilityAssessment>& publicBrightness) {
    std::vector<TelemetrySample> powerSamples;
    std::vector<TelemetrySample> smcSamples;
    // The two tests are independent: a sample goes to each backend that can yield its metric, and
    // one that neither yields is left out.
    for (const TelemetrySample& sample : snapshot.samples) {
        if (yieldsMetric(HardwareSensorBackend::powermetrics, sample.metric)) powerSamples.push_back(sample);
        if (yieldsMetric(HardwareSensorBackend::appleSMC, sample.metric)) smcSamples.push_back(sample);
    }
    // The power result is passed on as the base for the SMC step, so both sets of findings end up
    // in one matrix.
    HardwareHelperCapabilities base = PowermetricsPowerDecoder::qualifiedCapabilities(powerSamples);
    HardwareHelperCapabilities result = SMCSensorCapabilityQualifier::qualifiedCapabilities(
        base, smcSamples, snapshot.fanHardware, snapshot.temperatureHardware);
    // Done after the decoder, whose finding rests on the samples alone, so that the probe evidence
    // replaces its entry.
    if (hasNoPowerCounters(snapshot)) {
        result = result.replacing(HardwareCapability::privilegedPowerSamples, kAbsentOnThisHardware);
    }
    // Fans and temperatures are judged apart. A fanless laptop with a temperature envelope gets
    // only fanTelemetry marked absent; with neither envelope both are marked. Without a matching
    // hwmon probe, the qualifier's entries stand even when an envelope is missing.
    if (readThroughHwmon(snapshot)) {
        if (!snapshot.fanHardware) result = result.replacing(HardwareCapability::fanTelemetry, kAbsentOnThisHardware);
        if (!snapshot.temperatureHardware) {
            result = result.replacing(HardwareCapability::numericTemperatures, kAbsentOnThisHardware);
        }
    }
    // Merged last, so an acceptable public assessment replaces any brightness entry from the steps
    // above.
    return preservingPublicBrightness(publicBrightness, result);
}

}  // namespace zolvat
