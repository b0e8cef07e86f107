/*
 * Decides whether a request or response of the helper protocol is acceptable, returning normally
 * if so and throwing HardwareHelperValidationError at the first broken rule. A request is judged
 * on its version and sending time alone. A response is first matched to its request by identifier,
 * version, time and kind, and then its payload goes to the checks for that kind. A sensor snapshot
 * takes the longest path, from samples to probes, channel source, fans and temperatures, where
 * later steps rely on what earlier ones established. Nothing is kept between calls, and the
 * caller's `now` is the single clock for a whole validation.
 */
#include "core/helper/HardwareHelperProtocolValidator.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <utility>

#include "core/fan/FanTextChecks.hpp"
#include "core/helper/PrivilegedServiceReleaseIdentity.hpp"
#include "core/qualification/HardwareServiceInstanceSnapshot.hpp"
#include "core/sensors/HwmonChannelRecords.hpp"
#include "core/sensors/SMCReadOnlyCatalog.hpp"

namespace zolvat {

namespace {

using HelperProtocolCase = HardwareHelperValidationError::Case;
using namespace HardwareHelperProtocolValidator;

constexpr std::int64_t kMaximumResponseFanCount = 8;
// Largest gap between the earliest and latest fan sample, so that one fan record describes nearly
// one moment.
constexpr double kMaximumFanCaptureSpread = 1;
constexpr double kMaximumFanRPM = 20000;
constexpr std::int64_t kShapeReadPassCount = 2;

// Callers dereference optionals straight after a failed presence test has led here, which is sound
// only because this function never returns.
[[noreturn]] void failHelperValidation(HelperProtocolCase kind) { throw HardwareHelperValidationError(kind); }

// Inclusive bounds; a time that is not a number is outside every window.
bool isWithinWindow(Date time, Date earliest, Date latest) { return time >= earliest && time <= latest; }

bool isNilResponderInstance(const UUID& instanceID) { return instanceID == HardwareServiceInstanceIdentity::invalid(); }

// These tests ask the same yieldsMetric that validateProbe counts with, so a metric admitted for a
// backend is also one that its probe must account for.
bool isPowermetricsMetric(TelemetryMetric metric) { return yieldsMetric(HardwareSensorBackend::powermetrics, metric); }
bool isSMCMetric(TelemetryMetric metric) { return yieldsMetric(HardwareSensorBackend::appleSMC, metric); }
bool isSensorMetric(TelemetryMetric metric) { return isPowermetricsMetric(metric) || isSMCMetric(metric); }

// A rejection answers every kind of request; any other response must hold the alternative
// belonging to the request asked. The return after the switch is reached only by a value outside
// the listed enumerators, which nothing but a rejection can answer.
bool answers(const HardwareHelperResponse& response, HardwareHelperRequest request) {
    using R = HardwareHelperResponse;
    if (response.as<R::Rejected>() != nullptr) return true;
    switch (request) {
        case HardwareHelperRequest::health: return response.as<R::Health>() != nullptr;
        case HardwareHelperRequest::guardianHealth: return response.as<R::GuardianHealth>() != nullptr;
        case HardwareHelperRequest::guardianRecoveryShape: return response.as<R::GuardianRecoveryShape>() != nullptr;
        case HardwareHelperRequest::capabilities: return response.as<R::Capabilities>() != nullptr;
        case HardwareHelperRequest::readSensors: return response.as<R::SensorSnapshot>() != nullptr;
    }
    return false;
}

// The window is lopsided: a relay observation may lie as far back as the response age, but ahead
// of `now` only by the clock skew.
bool relayObservedInWindow(Date observedAt, Date now) {
    return isWithinWindow(observedAt, now - maximumResponseAge, now + maximumClockSkew);
}

// State and content must agree. An unavailable relay that still carries health is refused, and so
// is any other state without it.
void validateGuardianHealth(const FanGuardianRelayEvidence& evidence, Date now) {
    if (!relayObservedInWindow(evidence.observedAt, now)) failHelperValidation(HelperProtocolCase::invalidGuardianEvidence);
    if (evidence.state == FanGuardianRelayState::unavailable) {
        if (evidence.health) failHelperValidation(HelperProtocolCase::invalidGuardianEvidence);
        return;
    }
    // The presence test has to come first, since the other two operands read through the optional.
    if (!evidence.health || evidence.health->protocolVersion != FanGuardianProtocol::version ||
        !isValidBuildIdentifier(evidence.health->build)) {
        failHelperValidation(HelperProtocolCase::invalidGuardianEvidence);
    }
}

// Stricter than the health check: both builds must equal the release identities exactly, where
// guardian health needs only a well-formed build identifier.
void validateGuardianRecoveryShape(const FanGuardianRecoveryShapeRelayEvidence& relay, Date now) {
    if (!relayObservedInWindow(relay.observedAt, now)) failHelperValidation(HelperProtocolCase::invalidGuardianRecoveryShape);
    if (relay.state == FanGuardianRecoveryShapeRelayState::unavailable) {
        if (relay.evidence) failHelperValidation(HelperProtocolCase::invalidGuardianRecoveryShape);
        return;
    }
    if (!relay.evidence) failHelperValidation(HelperProtocolCase::invalidGuardianRecoveryShape);
    const FanGuardianRecoveryShapeEvidence& evidence = *relay.evidence;
    const FanRecoveryShapeDiscoveryReport& report = evidence.report;
    // The report's time is compared with the relay's observation, not with `now`, and may differ
    // from it by the clock skew either way. A report that claims to have written anything, or to
    // be able to authorize control, is refused whatever else it holds.
    bool valid = evidence.guardianBuild == PrivilegedServiceReleaseIdentity::guardianBuild &&
                 !isNilResponderInstance(evidence.guardianInstanceID) &&
                 report.helperBuild == PrivilegedServiceReleaseIdentity::helperBuild &&
                 report.readPassCount == kShapeReadPassCount && !report.writesPerformed && !report.canAuthorizeControl &&
                 isWithinWindow(report.generatedAt, relay.observedAt - maximumClockSkew, relay.observedAt + maximumClockSkew);
    if (!valid) failHelperValidation(HelperProtocolCase::invalidGuardianRecoveryShape);
}

// Equal size together with every listed capability being present leaves no room for an extra key.
// With capabilities A and B, a map of A and C has the right size but fails on B, and a map of A, B
// and C fails on size.
template <class Map>
bool holdsExactlyEveryCapability(const Map& map) {
    if (map.size() != allHardwareCapabilities.size()) return false;
    return std::all_of(allHardwareCapabilities.begin(), allHardwareCapabilities.end(),
                       [&](HardwareCapability capability) { return map.contains(capability); });
}

// Completeness is tested before the comparison with the transport matrix, so a missing entry is
// reported as an incomplete matrix and not as a wrong assessment.
void validateCapabilities(const HardwareHelperCapabilities& matrix) {
    if (matrix.protocolVersion != protocolVersion) failHelperValidation(HelperProtocolCase::incompatibleProtocolVersion);
    if (!holdsExactlyEveryCapability(matrix.assessments)) failHelperValidation(HelperProtocolCase::incompleteCapabilityMatrix);
    if (!holdsExactlyEveryCapability(matrix.values)) failHelperValidation(HelperProtocolCase::incompleteCapabilityMatrix);
    // The helper may report only the transport matrix: anything else, even a richer claim, is refused.
    const auto& transport = HardwareHelperCapabilities::transportOnly();
    if (matrix.values != transport.values || matrix.assessments != transport.assessments) {
        failHelperValidation(HelperProtocolCase::invalidCapabilityAssessment);
    }
}

void validateSamples(const std::vector<TelemetrySample>& samples, Date now) {
    if (samples.size() > static_cast<std::size_t>(maximumSamplesPerResponse)) failHelperValidation(HelperProtocolCase::tooManySamples);
    // Duplicates are sought over the whole list before any sample is judged by itself, so a
    // repeated identity is the error reported even if a sample also has a disallowed metric.
    // Samples without a channel share one placeholder, so a metric can appear without a channel
    // only once.
    std::set<std::pair<TelemetryMetric, std::string>> identities;
    for (const TelemetrySample& sample : samples) {
        if (!identities.emplace(sample.metric, sample.channelIdentifier.value_or("")).second) {
            failHelperValidation(HelperProtocolCase::duplicateSampleIdentity);
        }
    }
    for (const TelemetrySample& sample : samples) {
        if (!isSensorMetric(sample.metric)) failHelperValidation(HelperProtocolCase::disallowedMetric);
        if (sample.provenance != TelemetryProvenance::privilegedSensor &&
            sample.provenance != TelemetryProvenance::systemCounter) {
            failHelperValidation(HelperProtocolCase::disallowedProvenance);
        }
        // The fan check later finds samples by channel, and the channel source check classifies
        // them by it, so a sample of these metrics must name one.
        if (isSMCMetric(sample.metric) && !sample.channelIdentifier) failHelperValidation(HelperProtocolCase::missingSensorChannel);
        // The negated comparison matters: a time that is not a number compares false and is
        // refused, whereas a plain `>` would let it through.
        if (!(sample.capturedAt <= now + maximumClockSkew)) failHelperValidation(HelperProtocolCase::responseFromFuture);
        if (!(sample.capturedAt >= now - maximumSampleAge)) failHelperValidation(HelperProtocolCase::responseExpired);
    }
}

// Reconciles one probe's claims with the samples actually present. A probe claiming 3 samples when
// 2 match its backend fails; so does a qualified probe with 0, or an unqualified one with 1. Once
// this passes, an unqualified probe means the snapshot holds no sample of that backend's metrics.
void validateProbe(const HardwareSensorProbeEvidence& probe, const std::vector<TelemetrySample>& samples, Date now) {
    if (!isWithinWindow(probe.observedAt, now - maximumSampleAge, now + maximumClockSkew)) failHelperValidation(HelperProtocolCase::inconsistentProbeEvidence);
    if (probe.sampleCount < 0) failHelperValidation(HelperProtocolCase::inconsistentProbeEvidence);
    if (probe.source && !isSourceOf(probe.backend, *probe.source)) failHelperValidation(HelperProtocolCase::inconsistentProbeEvidence);
    std::int64_t count = 0;
    for (const TelemetrySample& sample : samples) {
        if (!yieldsMetric(probe.backend, sample.metric)) continue;
        ++count;
        // The skew is absolute, so a sample may be captured somewhat before or after the probe's
        // own observation time.
        if (!(std::abs(sample.capturedAt.timeIntervalSince(probe.observedAt)) <= maximumProbeSampleSkew)) {
            failHelperValidation(HelperProtocolCase::inconsistentProbeEvidence);
        }
    }
    if (probe.sampleCount != count) failHelperValidation(HelperProtocolCase::inconsistentProbeEvidence);
    bool qualified = probe.state == HardwareSensorProbeState::qualified;
    if (qualified ? probe.sampleCount < 1 : probe.sampleCount != 0) failHelperValidation(HelperProtocolCase::inconsistentProbeEvidence);
}

bool smcProbeQualified(const HardwareSensorSnapshot& snapshot) {
    return std::any_of(snapshot.probes.begin(), snapshot.probes.end(), [](const HardwareSensorProbeEvidence& probe) {
        return probe.backend == HardwareSensorBackend::appleSMC && probe.state == HardwareSensorProbeState::qualified;
    });
}

// Samples read from hwmon carry hwmon's channel records, described by the helper: no SMC key
// catalog lists those sensors.
bool isHwmonSourced(const HardwareSensorSnapshot& snapshot) {
    // The probe's state plays no part here, and an SMC probe that names no source counts as not
    // hwmon.
    return std::any_of(snapshot.probes.begin(), snapshot.probes.end(), [](const HardwareSensorProbeEvidence& probe) {
        return probe.backend == HardwareSensorBackend::appleSMC && probe.source == HardwareSensorSource::hwmon;
    });
}

// Both ends are allowed, so a standing fan's 0 and exactly 20000 pass, while infinities and values
// that are not numbers fail.
bool isRPM(double value) { return std::isfinite(value) && value >= 0 && value <= kMaximumFanRPM; }

// Fan samples and the fan record must appear together or not at all. When present, they must agree
// on count, channels and speeds, and the record is accepted only if the SMC probe qualified.
void validateFanHardware(const HardwareSensorSnapshot& snapshot) {
    std::vector<const TelemetrySample*> fanSamples;
    for (const TelemetrySample& sample : snapshot.samples) {
        if (sample.metric == TelemetryMetric::fanSpeed) fanSamples.push_back(&sample);
    }
    if (fanSamples.empty()) {
        if (snapshot.fanHardware) failHelperValidation(HelperProtocolCase::invalidFanHardwareEnvelope);
        return;
    }
    const bool hwmon = isHwmonSourced(snapshot);
    if (!snapshot.fanHardware || !smcProbeQualified(snapshot)) failHelperValidation(HelperProtocolCase::invalidFanHardwareEnvelope);
    const FanHardwareEnvelope& envelope = *snapshot.fanHardware;
    auto fanCount = static_cast<std::int64_t>(envelope.fans.size());
    if (fanCount != static_cast<std::int64_t>(fanSamples.size()) || fanCount < 1 || fanCount > kMaximumResponseFanCount) {
        failHelperValidation(HelperProtocolCase::invalidFanHardwareEnvelope);
    }
    // Without hwmon, the catalog must offer exactly as many fan candidates for the stated model as
    // the record has fans. hwmon fans are counted from their channel records instead.
    if (!hwmon &&
        static_cast<std::int64_t>(SMCReadOnlyCatalog::fanCandidates(envelope.modelIdentifier, fanCount).size()) != fanCount) {
        failHelperValidation(HelperProtocolCase::invalidFanHardwareEnvelope);
    }
    const auto hwmonFans = HwmonChannelRecords::fanChannels(snapshot.samples);
    // This equality also keeps the later lookup by fan index within the bounds of `hwmonFans`.
    if (hwmon && static_cast<std::int64_t>(hwmonFans.size()) != fanCount) {
        failHelperValidation(HelperProtocolCase::invalidFanHardwareEnvelope);
    }
    std::set<std::int64_t> indices;
    for (const auto& fan : envelope.fans) {
        // With as many entries as fans, indices in range and without repeats are exactly 0 to
        // count minus 1. For two fans, 0 and 1 pass in either order, while 0 and 2 or 1 and 1
        // fail.
        if (fan.index < 0 || fan.index >= fanCount || !indices.insert(fan.index).second) failHelperValidation(HelperProtocolCase::invalidFanHardwareEnvelope);
    }
    // The list is known not to be empty here, so both iterators can be dereferenced. Captures at
    // 10.0 and 10.9 pass the limit of 1; 10.0 and 11.2 do not.
    auto [earliest, latest] = std::minmax_element(fanSamples.begin(), fanSamples.end(), [](const auto* a, const auto* b) {
        return a->capturedAt < b->capturedAt;
    });
    if (!((*latest)->capturedAt.timeIntervalSince((*earliest)->capturedAt) <= kMaximumFanCaptureSpread)) {
        failHelperValidation(HelperProtocolCase::invalidFanHardwareEnvelope);
    }
    for (const auto& fan : envelope.fans) {
        // Minimum and maximum must differ. The current speed is held to the general RPM range, not
        // to the fan's own limits, so 0 passes beside a minimum of 1200.
        if (!isRPM(fan.minimumRPM) || !isRPM(fan.maximumRPM) || !isRPM(fan.currentRPM) ||
            !(fan.minimumRPM < fan.maximumRPM)) {
            failHelperValidation(HelperProtocolCase::invalidFanHardwareEnvelope);
        }
        // Fan 1 is looked up as "fan.1", or under hwmon as the second entry of the channel list.
        // Its sample must equal the recorded speed exactly, with no tolerance: 1999.5 against 2000
        // is refused.
        std::string channel = hwmon ? hwmonFans[static_cast<std::size_t>(fan.index)] : "fan." + std::to_string(fan.index);
        auto sample = std::find_if(fanSamples.begin(), fanSamples.end(),
                                   [&](const TelemetrySample* s) { return s->channelIdentifier == channel; });
        if (sample == fanSamples.end() || (*sample)->value != fan.currentRPM) failHelperValidation(HelperProtocolCase::invalidFanHardwareEnvelope);
    }
}

// CPU and GPU temperatures are judged together against one record, which must be absent when
// neither metric was sampled and present when either was.
void validateTemperatureHardware(const HardwareSensorSnapshot& snapshot) {
    std::vector<TelemetrySample> temperatureSamples;
    for (const TelemetrySample& sample : snapshot.samples) {
        if (sample.metric == TelemetryMetric::cpuTemperature || sample.metric == TelemetryMetric::gpuTemperature) {
            temperatureSamples.push_back(sample);
        }
    }
    if (temperatureSamples.empty()) {
        if (snapshot.temperatureHardware) failHelperValidation(HelperProtocolCase::invalidTemperatureHardwareEnvelope);
        return;
    }
    if (!snapshot.temperatureHardware || !smcProbeQualified(snapshot)) failHelperValidation(HelperProtocolCase::invalidTemperatureHardwareEnvelope);
    // A coverage failure is turned into this protocol's own error so that callers see one kind of
    // refusal; exceptions of other types pass through unchanged.
    try {
        SMCTemperatureCoveragePolicy::validateComplete(*snapshot.temperatureHardware, temperatureSamples);
    } catch (const SMCTemperatureCoverageError&) {
        failHelperValidation(HelperProtocolCase::invalidTemperatureHardwareEnvelope);
    }
}

// hwmon's channels come only from hwmon, and the SMC's only from the SMC.
void validateChannelSource(const HardwareSensorSnapshot& snapshot) {
    const bool hwmon = isHwmonSourced(snapshot);
    for (const TelemetrySample& sample : snapshot.samples) {
        // One inequality covers both directions: an hwmon channel in a snapshot not sourced from
        // hwmon fails, and so does any other channel in one that is. Metrics the SMC backend does
        // not yield are skipped.
        if (isSMCMetric(sample.metric) && HwmonChannelRecords::isHwmonChannel(sample.channelIdentifier) != hwmon) {
            failHelperValidation(HelperProtocolCase::inconsistentProbeEvidence);
        }
    }
}

// The order carries meaning. Samples are bounded and checked for duplicates before probes count
// them, and the probe set is settled before the channel, fan and temperature checks ask which
// source was used and whether it qualified.
void validateSensorSnapshot(const HardwareSensorSnapshot& snapshot, Date now) {
    validateSamples(snapshot.samples, now);
    const auto& probes = snapshot.probes;
    // The size has to be settled before the two elements are indexed. Two different backends, with
    // every known one found among them, then leave exactly one probe for each.
    if (probes.size() != 2) failHelperValidation(HelperProtocolCase::incompleteProbeEvidence);
    if (probes[0].backend == probes[1].backend) failHelperValidation(HelperProtocolCase::duplicateProbeEvidence);
    for (HardwareSensorBackend backend : allHardwareSensorBackends) {
        if (probes[0].backend != backend && probes[1].backend != backend) failHelperValidation(HelperProtocolCase::incompleteProbeEvidence);
    }
    for (const auto& probe : probes) validateProbe(probe, snapshot.samples, now);
    std::vector<Date> qualifiedTimes;
    for (const auto& probe : probes) {
        if (probe.state == HardwareSensorProbeState::qualified) qualifiedTimes.push_back(probe.observedAt);
    }
    // With no qualified probe there are no times to compare, and minmax_element would give end
    // iterators. A single one has a spread of zero and passes.
    if (!qualifiedTimes.empty()) {
        auto [earliest, latest] = std::minmax_element(qualifiedTimes.begin(), qualifiedTimes.end());
        if (!(latest->timeIntervalSince(*earliest) <= maximumCombinedProbeSkew)) failHelperValidation(HelperProtocolCase::inconsistentProbeEvidence);
    }
    validateChannelSource(snapshot);
    validateFanHardware(snapshot);
    validateTemperatureHardware(snapshot);
}

// Assumes the kind of response has already been matched to the request. A rejection fits none of
// the branches and so is accepted without further checks.
void validatePayload(const HardwareHelperResponse& response, Date now) {
    using R = HardwareHelperResponse;
    if (const auto* health = response.as<R::Health>()) {
        if (health->protocolVersion != protocolVersion) failHelperValidation(HelperProtocolCase::incompatibleProtocolVersion);
        if (!isValidBuildIdentifier(health->build)) failHelperValidation(HelperProtocolCase::invalidBuildIdentifier);
        if (isNilResponderInstance(health->instanceID)) failHelperValidation(HelperProtocolCase::invalidServiceInstance);
    } else if (const auto* guardian = response.as<R::GuardianHealth>()) {
        validateGuardianHealth(guardian->evidence, now);
    } else if (const auto* shape = response.as<R::GuardianRecoveryShape>()) {
        validateGuardianRecoveryShape(shape->evidence, now);
    } else if (const auto* capabilities = response.as<R::Capabilities>()) {
        validateCapabilities(capabilities->capabilities);
    } else if (const auto* sensors = response.as<R::SensorSnapshot>()) {
        validateSensorSnapshot(sensors->snapshot, now);
    }
}

}  // namespace

// Both limits are inclusive: a request exactly as old as the maximum age, or ahead of `now` by
// exactly the clock skew, is still accepted.
void HardwareHelperProtocolValidator::validate(const HardwareHelperRequestEnvelope& request, Date now) {
    if (request.protocolVersion != protocolVersion) failHelperValidation(HelperProtocolCase::incompatibleProtocolVersion);
    if (!(request.sentAt <= now + maximumClockSkew)) failHelperValidation(HelperProtocolCase::requestFromFuture);
    if (!(request.sentAt >= now - maximumRequestAge)) failHelperValidation(HelperProtocolCase::requestExpired);
}

// The identifier comes first, so a response to some other request is reported as a mismatch before
// its version, age or content is considered.
void HardwareHelperProtocolValidator::validate(const HardwareHelperResponseEnvelope& response,
                                               const HardwareHelperRequestEnvelope& request, Date now) {
    if (response.requestID != request.requestID) failHelperValidation(HelperProtocolCase::requestMismatch);
    if (request.protocolVersion != protocolVersion || response.protocolVersion != protocolVersion) {
        failHelperValidation(HelperProtocolCase::incompatibleProtocolVersion);
    }
    if (!(response.sentAt <= now + maximumClockSkew)) failHelperValidation(HelperProtocolCase::responseFromFuture);
    if (!(response.sentAt >= now - maximumResponseAge)) failHelperValidation(HelperProtocolCase::responseExpired);
    // A response can be fresh by `now` and still predate its request. For a request sent at t, the
    // earliest accepted stamp is t minus the clock skew, which allows for clocks that disagree
    // slightly.
    if (!(response.sentAt >= request.sentAt - maximumClockSkew)) failHelperValidation(HelperProtocolCase::responseExpired);
    // The kind must be settled before the payload, because validatePayload picks its checks from
    // the response alone and would accept a valid answer to a different question.
    if (!answers(response.response, request.request)) failHelperValidation(HelperProtocolCase::unexpectedResponse);
    validatePayload(response.response, now);
}

}  // namespace zolvat
