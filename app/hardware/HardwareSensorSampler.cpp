/*
 * Keeps the suite's sensor evidence current by asking the helper for snapshots, on a repeating
 * loop or on demand. A pass runs through sampleSensors, then acceptSnapshot or failPass, and ends
 * in the done callback; the loop arms its next timer from that callback, so the pause counts from
 * the end of a pass. The isSamplingSensors flag admits one pass at a time, whichever caller asked.
 * Failure and expiry both withdraw privileged claims through discardSensorEvidence, which carries
 * the public brightness row over.
 */
#include "app/hardware/HardwareSensorSampler.hpp"

#include <algorithm>

#include "app/hardware/HardwareHelperTransport.hpp"
#include "base/LocalizedStrings.hpp"
#include "core/helper/HardwareSensorCapabilityReducer.hpp"
#include "core/qualification/HardwareEvidenceFreshness.hpp"

namespace zolvat {

namespace {

// Floor in seconds for the pause between passes: a request for 5 gives 15, while 60 stays 60.
constexpr double minimumSamplingInterval = 15;

std::string unexpectedResponseText() {
    return HardwareHelperTransportError(HardwareHelperTransportError::Case::unexpectedResponse).localizedDescription();
}

}  // namespace

HardwareSensorSampler::HardwareSensorSampler(MainLoop& loop, const HardwareHelperTransport& transport, Host& host,
                                             Admission admission, Evidence evidence)
    : loop_(loop), transport_(transport), host_(host), admission_(admission), evidence_(evidence) {}

// The interval is read when the next timer is armed, so a timer already waiting keeps its old
// pause.
void HardwareSensorSampler::setSamplingInterval(double seconds) {
    evidence_.samplingInterval = std::max(seconds, minimumSamplingInterval);
}

void HardwareSensorSampler::start(SampleHandler handler, double interval) {
    sampleHandler_ = std::move(handler);
    setSamplingInterval(interval);
    // A callback of an earlier loop still holds the old number and ends there. A pass already in
    // flight still delivers its snapshot, to whichever handler is set by then.
    const auto generation = ++samplingGeneration_;
    // The first pass runs at once, on the loop's next turn.
    samplingTask_ = loop_.scheduleTimer(Seconds(0), TimerRepeat::once, lifetime_.guarded([this, generation] { runLoop(generation); }));
}

// A request already sent is not recalled: its reply still updates the evidence, but finds no
// handler and arms no timer.
void HardwareSensorSampler::stop() {
    samplingTask_.invalidate();
    ++samplingGeneration_;
    sampleHandler_ = nullptr;
}

void HardwareSensorSampler::runLoop(std::uint64_t generation) {
    if (generation != samplingGeneration_) return;
    // The outcome is ignored on purpose of the loop: a refused or failed pass is followed by the
    // same pause as an accepted one, so sampling resumes by itself once the suite is healthy.
    auto next = lifetime_.guarded([this, generation](bool) {
        // Checked again because the reply comes later, and a stop or start may have run in
        // between.
        if (generation != samplingGeneration_) return;
        samplingTask_ = loop_.scheduleTimer(Seconds(evidence_.samplingInterval.value()), TimerRepeat::once,
                                            lifetime_.guarded([this, generation] { runLoop(generation); }));
    });
    // A collecting qualification session takes its own passes.
    if (host_.isQualificationSessionCollecting()) return next(false);
    sampleSensors(next);
}

void HardwareSensorSampler::sampleSensors(std::function<void(bool)> done) {
    // A refused pass leaves the evidence and the last error untouched, and done hears false before
    // this call returns.
    if (!isHealthy() || !admission_.secureSuiteReadOnlyAdmitted.value() || evidence_.isSamplingSensors.value()) {
        if (done) done(false);
        return;
    }
    evidence_.isSamplingSensors = true;
    transport_.send(HardwareHelperRequest::readSensors,
                    lifetime_.guarded([this, done = std::move(done)](HardwareHelperTransport::Result result) {
                        bool accepted = false;
                        // Three outcomes are told apart: a transport error, a sensor snapshot, and
                        // a reply of some other kind, which counts as a failure too.
                        if (auto* error = std::get_if<std::exception_ptr>(&result)) {
                            failPass(hardwareHelperErrorText(*error));
                        } else if (auto* reply = std::get<HardwareHelperResponseEnvelope>(result)
                                                     .response.as<HardwareHelperResponse::SensorSnapshot>()) {
                            accepted = acceptSnapshot(reply->snapshot);
                        } else {
                            failPass(unexpectedResponseText());
                        }
                        // Cleared before done runs, so that done may start another pass without
                        // being refused.
                        evidence_.isSamplingSensors = false;
                        if (done) done(accepted);
                    }));
}

// Probes and envelopes are published before the topology is judged. When it is refused, failPass
// takes the envelopes and aggregates back, but the probes stay as a record of what was found.
bool HardwareSensorSampler::acceptSnapshot(const HardwareSensorSnapshot& snapshot) {
    evidence_.sensorProbes = snapshot.probes;
    evidence_.fanHardware = snapshot.fanHardware;
    evidence_.temperatureHardware = snapshot.temperatureHardware;

    std::vector<TelemetrySample> temperatures;
    for (const auto& sample : snapshot.samples) {
        if (sample.metric == TelemetryMetric::cpuTemperature || sample.metric == TelemetryMetric::gpuTemperature) {
            temperatures.push_back(sample);
        }
    }
    std::vector<TemperatureSensorAggregate> aggregates;
    if (snapshot.temperatureHardware) {
        try {
            aggregates = SMCTemperatureCoveragePolicy::aggregates(*snapshot.temperatureHardware, temperatures);
        } catch (const std::exception&) {
            // A coverage error costs only the aggregates; the rest of the snapshot is still taken.
            aggregates.clear();
        }
    }
    evidence_.temperatureAggregates = std::move(aggregates);

    // This must precede the capabilities and the handler, so that a refused snapshot neither
    // supports a claim nor reaches the recorder.
    if (!host_.admitSensorTopology(InProcessSensorTopology::make(snapshot.samples))) {
        failPass(unexpectedResponseText());
        return false;
    }

    MetricCounts counts;
    // A new key starts at zero, so three CPU temperature samples and one GPU sample give counts of
    // 3 and 1; a metric without samples has no entry.
    for (const auto& sample : snapshot.samples) ++counts[sample.metric];
    evidence_.latestPrivilegedMetricCounts = std::move(counts);
    // The brightness row is read from the current capabilities before the assignment replaces
    // them.
    evidence_.capabilities = HardwareSensorCapabilityReducer::capabilities(
        snapshot, HardwareSensorCapabilityReducer::publicBrightness(evidence_.capabilities.value()));

    // Without samples there is no newest element to dereference, and lastSampleAt keeps its
    // earlier value.
    if (!snapshot.samples.empty()) {
        if (sampleHandler_) sampleHandler_(snapshot.samples);
        // The samples need not be in time order: capture times 10, 12 and 11 give 12.
        const auto newest = std::max_element(snapshot.samples.begin(), snapshot.samples.end(),
                                             [](const auto& a, const auto& b) { return a.capturedAt < b.capturedAt; });
        evidence_.lastSampleAt = newest->capturedAt;
    }
    // Diagnostics are refreshed only when a pass ends an error, not after each good one.
    if (evidence_.lastSensorError.value()) {
        evidence_.lastSensorError = std::nullopt;
        host_.refreshDiagnostics();
    }
    return true;
}

// The time of the last sample, the probes and the metric counts survive a failure. The host is
// told last, when the error and the withdrawn claims are both in place.
void HardwareSensorSampler::failPass(const std::string& message) {
    evidence_.lastSensorError = message;
    discardSensorEvidence();
    host_.refreshDiagnostics();
}

void HardwareSensorSampler::discardSensorEvidence() {
    evidence_.fanHardware = std::nullopt;
    evidence_.temperatureHardware = std::nullopt;
    evidence_.temperatureAggregates = std::vector<TemperatureSensorAggregate>{};
    evidence_.capabilities = HardwareSensorCapabilityReducer::revokingPrivilegedCapabilities(
        HardwareSensorCapabilityReducer::publicBrightness(evidence_.capabilities.value()));
}

// Clearing lastSampleAt also makes expireStaleSensorEvidence return early until a new sample
// arrives.
void HardwareSensorSampler::forgetProbes() {
    discardSensorEvidence();
    evidence_.sensorProbes = std::vector<HardwareSensorProbeEvidence>{};
    evidence_.lastSampleAt = std::nullopt;
    evidence_.lastSensorError = std::nullopt;
}

void HardwareSensorSampler::qualifySensors() {
    if (!isHealthy() || evidence_.isQualifyingSensors.value() || host_.isQualificationSessionCollecting() ||
        evidence_.isSamplingSensors.value()) {
        return;
    }
    evidence_.isQualifyingSensors = true;
    // The flag is set before the posted work runs. Should a loop pass start in between,
    // sampleSensors answers false and the flag is cleared all the same.
    loop_.post(lifetime_.guarded([this] {
        sampleSensors(lifetime_.guarded([this](bool) {
            evidence_.isQualifyingSensors = false;
            host_.refreshDiagnostics();
        }));
    }));
}

void HardwareSensorSampler::expireStaleSensorEvidence(Date now) {
    const auto& assessments = evidence_.capabilities.value().assessments;
    // Only a capability that is available and vouched for by the privileged helper can go stale
    // here; rows from other sources do not count.
    const bool privilegedEvidence = std::any_of(assessments.begin(), assessments.end(), [](const auto& row) {
        const auto& assessment = row.second;
        return (assessment.availability == HardwareCapabilityAvailability::availableReadOnly ||
                assessment.availability == HardwareCapabilityAvailability::availableControlled) &&
               assessment.source == HardwareCapabilitySource::privilegedHelper;
    });
    // Without a privileged claim there is nothing to withdraw, and without a sample time there is
    // no age to judge.
    if (!privilegedEvidence || !evidence_.lastSampleAt.value()) return;
    if (HardwareEvidenceFreshnessPolicy::freshness(evidence_.lastSampleAt.value(), now,
                                                   Seconds(evidence_.samplingInterval.value())) != HardwareEvidenceFreshness::expired) {
        return;
    }
    evidence_.lastSensorError = localizedString("Privileged sensor evidence expired before a fresh sample arrived.");
    discardSensorEvidence();
}

}  // namespace zolvat
