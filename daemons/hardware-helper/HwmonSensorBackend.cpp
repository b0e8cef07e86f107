#include "daemons/hardware-helper/HwmonSensorBackend.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "platform/linux/HwmonSensors.hpp"

namespace zolvat {

namespace {

using HwmonProbeState = HardwareSensorProbeState;
using platform::HwmonReading;

// Read once, not qualified over two passes like the SMC's keys.
constexpr double kHwmonConfidence = 0.5;
// What a working sensor can report; anything else is a failed sensor's placeholder.
constexpr double kLowestCelsius = -40;
constexpr double kHighestCelsius = 150;
constexpr double kHighestRPM = 20000;

constexpr std::array<std::string_view, 4> kProcessorChips = {"coretemp", "k10temp", "zenpower", "cpu_thermal"};
constexpr std::array<std::string_view, 5> kGraphicsChips = {"amdgpu", "radeon", "nouveau", "i915", "xe"};

bool isOneOf(const std::string& chip, const auto& chips) {
    return std::find(chips.begin(), chips.end(), chip) != chips.end();
}

std::optional<TelemetryMetric> metricOf(const HwmonReading& reading) {
    if (reading.kind == HwmonReading::Kind::fan) {
        if (reading.value < 0 || reading.value > kHighestRPM) return std::nullopt;
        return TelemetryMetric::fanSpeed;
    }
    if (reading.value < kLowestCelsius || reading.value > kHighestCelsius) return std::nullopt;
    if (isOneOf(reading.chip, kProcessorChips)) return TelemetryMetric::cpuTemperature;
    if (isOneOf(reading.chip, kGraphicsChips)) return TelemetryMetric::gpuTemperature;
    return std::nullopt;
}

// "hwmon3/temp1" as a channel identifier: "hwmon.hwmon3.temp1".
std::string channelIdentifier(const std::string& channel) {
    std::string identifier = "hwmon." + channel;
    std::replace(identifier.begin(), identifier.end(), '/', '.');
    return identifier;
}

}  // namespace

HwmonSensorBackend::Environment HwmonSensorBackend::hostEnvironment() {
    return Environment{platform::HwmonSensors::standardFolder, &SystemClock::shared()};
}

HwmonSensorBackend::Outcome HwmonSensorBackend::sample() const {
    const auto readings = platform::HwmonSensors::read(environment_.hwmonFolder);
    const Date capturedAt = environment_.clock->now();
    if (readings.empty()) return Outcome{{}, HwmonProbeState::unavailable, capturedAt, std::nullopt, std::nullopt};

    std::vector<TelemetrySample> temperatures;
    std::vector<TelemetrySample> fans;
    for (const auto& reading : readings) {
        const auto metric = metricOf(reading);
        if (!metric) continue;
        try {
            auto sample = TelemetrySample::make({.id = UUID::random(),
                                                 .metric = *metric,
                                                 .value = reading.value,
                                                 .capturedAt = capturedAt,
                                                 .provenance = TelemetryProvenance::privilegedSensor,
                                                 .accuracy = TelemetryAccuracy::sensorReading,
                                                 .confidence = kHwmonConfidence,
                                                 .channelIdentifier = channelIdentifier(reading.channel),
                                                 .channelName = reading.chip + " " + reading.label.value_or(reading.channel)});
            (*metric == TelemetryMetric::fanSpeed ? fans : temperatures).push_back(std::move(sample));
        } catch (const std::exception&) {
            // A reading the sample refuses (a label it cannot carry) is left out.
        }
    }
    std::stable_sort(temperatures.begin(), temperatures.end(),
                     [](const auto& a, const auto& b) { return a.metric < b.metric; });  // CPU, then GPU
    temperatures.insert(temperatures.end(), fans.begin(), fans.end());
    if (temperatures.empty()) return Outcome{{}, HwmonProbeState::unsupportedHardware, capturedAt, std::nullopt, std::nullopt};
    return Outcome{std::move(temperatures), HwmonProbeState::qualified, capturedAt, std::nullopt, std::nullopt};
}

std::pair<HwmonSensorBackend::Outcome, Date> HwmonSensorBackend::produceCachedOutcome() const {
    auto outcome = sample();
    const Date observedAt = outcome.observedAt;
    return {std::move(outcome), observedAt};
}

}  // namespace zolvat
