/*
 * Samples the SMC in two passes and lets the core policy qualify the pairs. The catalog picks the
 * keys for the model, the first pass reads temperatures, fan count and fans, and after one shared
 * pause the second pass repeats only what the first obtained. Temperatures and fans are qualified
 * apart, so one family can fail while the other still gives samples. The connection lives for a
 * single run, and failed reads or thrown errors end as missing values or as a state.
 */
#include "daemons/hardware-helper/SMCReadOnlySensorBackend.hpp"

#include <chrono>
#include <cmath>
#include <map>
#include <thread>

#include "core/sensors/SMCReadOnlyCatalog.hpp"
#include "core/sensors/SMCSensorQualificationPolicy.hpp"
#include "core/sensors/SMCValueDecoder.hpp"
#include "daemons/hardware-helper/SMCReadConnection.hpp"

namespace zolvat {
namespace {

constexpr const char* kFanCountKey = "FNum";

using SMCProbeState = HardwareSensorProbeState;
using SMCOutcome = SMCReadOnlySensorBackend::Outcome;
using FanReadPass = SMCReadOnlySensorBackend::FanReadPass;

// Leaves out both envelopes as well as the samples, as every failure state must.
SMCOutcome early(SMCProbeState state, Date at) { return SMCOutcome{{}, state, at, std::nullopt, std::nullopt}; }

// A failed read only drops its value; the run goes on.
std::optional<SMCRawReading> tryRead(SMCReadConnection& connection, const std::string& key) {
    try {
        return connection.read(key);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// For fan 0 this gives "F0Mn" and "F0Mx".
std::string fanKey(std::int64_t index, const char* suffix) { return "F" + std::to_string(index) + suffix; }

// The current, minimum and maximum keys of one fan, stopping at the first failure.
std::optional<FanReadPass> readFanPass(std::int64_t index, const SMCSensorDescriptor& descriptor,
                                       SMCReadConnection& connection) {
    // The speed's key comes from the catalog's descriptor, while the two bounds' keys are built
    // from the fan's index. A partial pass is dropped whole.
    auto current = tryRead(connection, descriptor.key);
    if (!current) return std::nullopt;
    auto minimum = tryRead(connection, fanKey(index, "Mn"));
    if (!minimum) return std::nullopt;
    auto maximum = tryRead(connection, fanKey(index, "Mx"));
    if (!maximum) return std::nullopt;
    return FanReadPass{std::move(*current), std::move(*minimum), std::move(*maximum)};
}

// A fan without a first pass is not read again.
std::optional<SMCFanReadingSet> readFanReadingSet(std::int64_t index, const SMCSensorDescriptor& descriptor,
                                                  const std::map<std::int64_t, FanReadPass>& firstPasses,
                                                  SMCReadConnection& connection) {
    const auto first = firstPasses.find(index);
    if (first == firstPasses.end()) return std::nullopt;
    const auto second = readFanPass(index, descriptor, connection);
    if (!second) return std::nullopt;
    // Regroups the two passes by quantity: each pair holds the first reading and then the second.
    return SMCFanReadingSet{{first->second.current, second->current},
                            {first->second.recommendedMinimum, second->recommendedMinimum},
                            {first->second.recommendedMaximum, second->recommendedMaximum}};
}

// The fans the first "FNum" read announces; none when it does not decode to a whole count.
std::vector<SMCSensorDescriptor> fanDescriptors(const std::string& model, const SMCRawReading& countReading) {
    double value = 0;
    try {
        value = SMCValueDecoder::decode(countReading);
    } catch (const std::exception&) {
        return {};
    }
    // Checked before the cast, because converting a double outside the 64-bit range is undefined;
    // 9.2e18 lies just below 2^63. A count of 2.5 or NaN yields no fans, while a negative whole
    // number goes on to the catalog.
    if (!std::isfinite(value) || std::trunc(value) != value || value < -9.2e18 || value > 9.2e18) return {};
    return SMCReadOnlyCatalog::fanCandidates(model, static_cast<std::int64_t>(value));
}

}  // namespace

SMCReadOnlySensorBackend::Environment SMCReadOnlySensorBackend::hostEnvironment() {
    return Environment{
        platform::hostSMCConnectionOpener(),
        [] { return hardwareModelIdentifier(); },
        &SystemClock::shared(),
        [](double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); },
    };
}

SMCReadOnlySensorBackend::SMCReadOnlySensorBackend(Environment environment) : environment_(std::move(environment)) {}

std::optional<Date> SMCReadOnlySensorBackend::latestCaptureTime(const std::vector<Date>& dates) {
    // The strict comparison below keeps the earliest entry among equal dates.
    if (dates.empty()) return std::nullopt;
    Date latest = dates.front();
    for (const Date& date : dates)
        if (date > latest) latest = date;
    return latest;
}

std::pair<SMCOutcome, Date> SMCReadOnlySensorBackend::produceCachedOutcome(Date now) const {
    auto outcome = sample(now);
    // Copied before the outcome is moved into the pair.
    const Date observedAt = outcome.observedAt;
    return {std::move(outcome), observedAt};
}

// `now` only stamps the outcomes that end before the second pass; later ones use the readings'
// capture times or the clock.
SMCOutcome SMCReadOnlySensorBackend::sample(Date now) const {
    // An environment without a model function counts as an unknown model.
    const auto model = environment_.modelIdentifier ? environment_.modelIdentifier() : std::nullopt;
    if (!model) return early(SMCProbeState::unavailable, now);

    const auto temperatureDescriptors = SMCReadOnlyCatalog::temperatureCandidates(*model);
    const bool fanAllowlisted = SMCReadOnlyCatalog::isFanTelemetryCandidate(*model);
    // Decided before the SMC is opened, so an unsupported model causes no access to the
    // controller.
    if (temperatureDescriptors.empty() && !fanAllowlisted) return early(SMCProbeState::unsupportedHardware, now);

    std::optional<SMCReadConnection> connection;
    try {
        connection.emplace(environment_.openSMC, *environment_.clock);
    } catch (const std::exception&) {
        return early(SMCProbeState::unavailable, now);
    }

    // First pass: temperatures, the fan count, then each announced fan, with nothing in between.
    std::map<std::string, SMCRawReading> firstTemperatures;
    // A key that fails here is missing from the map, and the second pass then skips it.
    for (const auto& descriptor : temperatureDescriptors) {
        if (auto reading = tryRead(*connection, descriptor.key)) firstTemperatures.emplace(descriptor.key, *reading);
    }
    std::optional<SMCRawReading> firstCount;
    std::vector<SMCSensorDescriptor> fans;
    if (fanAllowlisted) {
        firstCount = tryRead(*connection, kFanCountKey);
        if (firstCount) fans = fanDescriptors(*model, *firstCount);
    }
    std::map<std::int64_t, FanReadPass> firstFans;
    // The position in the list serves as the fan's number in its keys, so this relies on the
    // catalog listing the fans in order from 0.
    for (std::size_t index = 0; index < fans.size(); ++index) {
        const auto fan = static_cast<std::int64_t>(index);
        if (auto pass = readFanPass(fan, fans[index], *connection)) firstFans.emplace(fan, std::move(*pass));
    }
    // Without any first value no pair can form, so the run ends before spending the pause.
    if (firstTemperatures.empty() && firstFans.empty()) return early(SMCProbeState::qualificationFailed, now);

    environment_.sleep(passPause);

    std::map<std::string, std::vector<SMCRawReading>> temperaturePairs;
    for (const auto& descriptor : temperatureDescriptors) {
        const auto first = firstTemperatures.find(descriptor.key);
        if (first == firstTemperatures.end()) continue;
        if (auto second = tryRead(*connection, descriptor.key)) {
            temperaturePairs.emplace(descriptor.key, std::vector<SMCRawReading>{first->second, *second});
        }
    }
    std::vector<TelemetrySample> temperatureSamples;
    std::optional<TemperatureHardwareEnvelope> temperatureHardware;
    try {
        // The results are moved out only after the qualification returns, so a throw leaves the
        // samples and the envelope both empty.
        auto qualified = SMCSensorQualificationPolicy::qualifyTemperatures(*model, temperaturePairs);
        temperatureSamples = std::move(qualified.samples);
        temperatureHardware = std::move(qualified.hardware);
    } catch (const std::exception&) {
        // Only the temperature family is lost.
    }

    std::vector<TelemetrySample> fanSamples;
    std::optional<FanHardwareEnvelope> fanHardware;
    if (firstCount) {
        // The count is read again before the fans, and the policy receives both readings. If this
        // read fails, the fans are lost even when their first pass succeeded.
        const auto secondCount = tryRead(*connection, kFanCountKey);
        if (secondCount && !fans.empty()) {
            std::map<std::int64_t, SMCFanReadingSet> fanSets;
            for (std::size_t index = 0; index < fans.size(); ++index) {
                const auto fan = static_cast<std::int64_t>(index);
                // A fan that misses either pass is left out of the map, and the qualification
                // judges the remaining ones.
                if (auto set = readFanReadingSet(fan, fans[index], firstFans, *connection)) {
                    fanSets.emplace(fan, std::move(*set));
                }
            }
            try {
                auto qualified =
                    SMCSensorQualificationPolicy::qualifyFans(*model, {*firstCount, *secondCount}, fanSets);
                fanSamples = std::move(qualified.samples);
                fanHardware = std::move(qualified.hardware);
            } catch (const std::exception&) {
                // Only the fan family is lost.
            }
        }
    }
    // All reads are done, so the connection is closed before the outcome is put together.
    connection.reset();

    std::vector<TelemetrySample> samples = std::move(temperatureSamples);
    samples.insert(samples.end(), fanSamples.begin(), fanSamples.end());
    std::vector<Date> captureTimes;
    for (const auto& sample : samples) captureTimes.push_back(sample.capturedAt);
    // The newest capture time stands for the whole run. Without samples, the clock's present time
    // is used instead of `now`, which predates the pause.
    const Date observedAt = latestCaptureTime(captureTimes).value_or(environment_.clock->now());
    if (samples.empty()) return early(SMCProbeState::qualificationFailed, observedAt);
    return SMCOutcome{std::move(samples), SMCProbeState::qualified, observedAt, std::move(fanHardware),
                   std::move(temperatureHardware)};
}

}  // namespace zolvat
