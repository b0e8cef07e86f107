// Privileged sensor sampling: snapshots from the helper taken into the sensor state and handed to
// the telemetry recorder, on a loop whose pause follows the energy profile.

#include <algorithm>

#include "app/hardware/HardwareHelperManager.hpp"
#include "base/LocalizedStrings.hpp"
#include "core/helper/HardwareSensorCapabilityReducer.hpp"
#include "core/qualification/HardwareEvidenceFreshness.hpp"

namespace zolvat {

namespace {

// Both reducers build a whole new matrix from sensor evidence, so the display brightness row is
// copied out of the old one and passed back in. A matrix without that row gives nullopt.
std::optional<HardwareCapabilityAssessment> displayAssessment(const HardwareHelperCapabilities& matrix) {
    auto found = matrix.assessments.find(HardwareCapability::displayBrightness);
    if (found == matrix.assessments.end()) return std::nullopt;
    return found->second;
}

bool isCollecting(const std::optional<HardwareQualificationSession>& session) {
    return session && session->status == HardwareQualificationSessionStatus::collecting;
}

std::string unexpectedResponseText() {
    return HardwareHelperTransportError(HardwareHelperTransportError::Case::unexpectedResponse).localizedDescription();
}

}  // namespace

// Raising the generation retires an earlier loop: its pending callbacks still hold the old number
// and return without rescheduling. A second call therefore replaces the handler and the loop
// instead of running two.
void HardwareHelperManager::startSampling(SampleHandler handler, double interval) {
    sampleHandler_ = std::move(handler);
    setSamplingInterval(interval);
    const auto generation = ++samplingGeneration_;
    // The first pass runs at once, on the loop's next turn.
    samplingTask_ = environment_.loop.scheduleTimer(0, false, guarded([this, generation] { runSamplingLoop(generation); }));
}

void HardwareHelperManager::runSamplingLoop(std::uint64_t generation) {
    if (generation != samplingGeneration_) return;
    // The next pass is scheduled only when this one reports back, so passes of one loop cannot
    // overlap and the period is the pause plus the reply time: a 5 s pause and a 1 s reply start
    // passes 6 s apart.
    auto next = guarded([this, generation](bool) {
        if (generation != samplingGeneration_) return;
        samplingTask_ = environment_.loop.scheduleTimer(samplingInterval_.value(), false,
                                                        guarded([this, generation] { runSamplingLoop(generation); }));
    });
    // A collecting qualification session takes its own passes.
    if (isCollecting(qualificationSession_.value())) return next(false);
    sampleSensors(next);
}

// Every path must end in done, since the sampling loop reschedules itself from it. A refused pass
// calls it with false before this method returns and leaves the evidence and the last error alone.
void HardwareHelperManager::sampleSensors(std::function<void(bool)> done) {
    auto finish = [&done](bool accepted) {
        if (done) done(accepted);
    };
    if (!state_.value().is<HardwareHelperLifecycleState::Healthy>() || !secureSuiteReadOnlyAdmitted_.value() ||
        isSamplingSensors_.value()) {
        return finish(false);
    }
    isSamplingSensors_ = true;
    transport_.send(HardwareHelperRequest::readSensors,
                    guarded([this, done = std::move(done)](HardwareHelperTransport::Result result) {
                        bool accepted = false;
                        if (auto* error = std::get_if<std::exception_ptr>(&result)) {
                            failSamplingPass(hardwareHelperErrorText(*error));
                        } else if (auto* reply = std::get<HardwareHelperResponseEnvelope>(result)
                                                     .response.as<HardwareHelperResponse::SensorSnapshot>()) {
                            accepted = acceptSnapshot(reply->snapshot);
                        } else {
                            failSamplingPass(unexpectedResponseText());
                        }
                        // Cleared before done runs, so that done can start another pass at once
                        // without being refused.
                        isSamplingSensors_ = false;
                        if (done) done(accepted);
                    }));
}

// Publishes the hardware evidence first and judges the topology after; a rejected snapshot has it
// withdrawn again by failSamplingPass, except for the probes, which stay. Returns true only for a
// snapshot that passed the topology checks.
bool HardwareHelperManager::acceptSnapshot(const HardwareSensorSnapshot& snapshot) {
    sensorProbes_ = snapshot.probes;
    fanHardware_ = snapshot.fanHardware;
    temperatureHardware_ = snapshot.temperatureHardware;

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
            // Failed coverage costs only the aggregates; the samples and the rest of the pass
            // still count.
            aggregates.clear();
        }
    }
    temperatureAggregates_ = std::move(aggregates);

    const auto topology = InProcessSensorTopology::make(snapshot.samples);
    auto failTopology = [this] {
        finishQualificationSession([](const HardwareQualificationSession& session, Date at) {
            return HardwareQualificationSessionPolicy::fail(session, HardwareQualificationSessionFailure::topologyChanged, at);
        });
        failSamplingPass(unexpectedResponseText());
        return false;
    };
    if (!topology) return failTopology();
    // The first topology seen while a session collects and holds none becomes its reference, and a
    // later snapshot that differs fails the session. Outside a session topologies are not
    // compared.
    if (isCollecting(qualificationSession_.value())) {
        if (!qualificationSensorTopology_.value()) {
            qualificationSensorTopology_ = topology;
        } else if (*qualificationSensorTopology_.value() != *topology) {
            return failTopology();
        }
    }

    MetricCounts counts;
    for (const auto& sample : snapshot.samples) ++counts[sample.metric];
    latestPrivilegedMetricCounts_ = std::move(counts);
    capabilities_ = HardwareSensorCapabilityReducer::capabilities(snapshot, displayAssessment(capabilities_.value()));

    // An empty snapshot is still accepted, yet it reaches no handler and leaves lastSampleAt_
    // where it was, so older evidence goes on ageing towards expiry.
    if (!snapshot.samples.empty()) {
        if (sampleHandler_) sampleHandler_(snapshot.samples);
        // The samples may carry different capture times in any order: 10, 12 and 11 give 12.
        const auto newest = std::max_element(snapshot.samples.begin(), snapshot.samples.end(),
                                             [](const auto& a, const auto& b) { return a.capturedAt < b.capturedAt; });
        lastSampleAt_ = newest->capturedAt;
    }
    // Only the first good pass after an error refreshes the diagnostics here, not each pass.
    if (lastSensorError_.value()) {
        lastSensorError_ = std::nullopt;
        refreshDiagnostics();
    }
    return true;
}

// lastSampleAt_ and the probes survive a failed pass. The matrix is rebuilt without privileged
// capabilities, keeping the display row.
void HardwareHelperManager::failSamplingPass(const std::string& message) {
    lastSensorError_ = message;
    fanHardware_ = std::nullopt;
    temperatureHardware_ = std::nullopt;
    temperatureAggregates_ = std::vector<TemperatureSensorAggregate>{};
    capabilities_ = HardwareSensorCapabilityReducer::revokingPrivilegedCapabilities(displayAssessment(capabilities_.value()));
    refreshDiagnostics();
}

void HardwareHelperManager::qualifySensors() {
    if (!state_.value().is<HardwareHelperLifecycleState::Healthy>() || isQualifyingSensors_.value() ||
        isCollecting(qualificationSession_.value()) || isSamplingSensors_.value()) {
        return;
    }
    // Set before the post, so a second call in the same turn is refused. If sampleSensors then
    // refuses the pass, its callback still runs and clears the flag.
    isQualifyingSensors_ = true;
    environment_.loop.post(guarded([this] {
        sampleSensors(guarded([this](bool) {
            isQualifyingSensors_ = false;
            refreshDiagnostics();
        }));
    }));
}

// Does not refresh the diagnostics itself, because refreshDiagnostics calls it first and then
// builds the snapshot from what is left.
void HardwareHelperManager::expireStaleSensorEvidence(Date now) {
    const auto& assessments = capabilities_.value().assessments;
    const bool privilegedEvidence = std::any_of(assessments.begin(), assessments.end(), [](const auto& row) {
        const auto& assessment = row.second;
        return (assessment.availability == HardwareCapabilityAvailability::availableReadOnly ||
                assessment.availability == HardwareCapabilityAvailability::availableControlled) &&
               assessment.source == HardwareCapabilitySource::privilegedHelper;
    });
    // Nothing can expire when no available capability rests on the helper or when no sample time
    // is held.
    if (!privilegedEvidence || !lastSampleAt_.value()) return;
    if (HardwareEvidenceFreshnessPolicy::freshness(lastSampleAt_.value(), now, samplingInterval_.value()) !=
        HardwareEvidenceFreshness::expired) {
        return;
    }
    lastSensorError_ = localizedString("Privileged sensor evidence expired before a fresh sample arrived.");
    fanHardware_ = std::nullopt;
    temperatureHardware_ = std::nullopt;
    temperatureAggregates_ = std::vector<TemperatureSensorAggregate>{};
    capabilities_ = HardwareSensorCapabilityReducer::revokingPrivilegedCapabilities(displayAssessment(capabilities_.value()));
}

}  // namespace zolvat
