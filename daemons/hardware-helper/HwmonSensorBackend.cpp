#include "daemons/hardware-helper/HwmonSensorBackend.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "core/sensors/HwmonChannelRecords.hpp"
#include "core/sensors/SMCTemperatureCoveragePolicy.hpp"
#include "daemons/hardware-helper/SMCReadConnection.hpp"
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

constexpr std::array<std::string_view, 4> kProcessorChips = {"coretemp", "k10temp", "zenpower", "cpu_thermal"};
constexpr std::array<std::string_view, 5> kGraphicsChips = {"amdgpu", "radeon", "nouveau", "i915", "xe"};

bool isOneOf(const std::string& chip, const auto& chips) {
    return std::find(chips.begin(), chips.end(), chip) != chips.end();
}

std::optional<TelemetryMetric> metricOf(const HwmonReading& reading) {
    if (reading.kind == HwmonReading::Kind::fan) {
        if (reading.value < 0 || reading.value > HwmonChannelRecords::greatestFanRPM) return std::nullopt;
        return TelemetryMetric::fanSpeed;
    }
    if (reading.value < kLowestCelsius || reading.value > kHighestCelsius) return std::nullopt;
    if (isOneOf(reading.chip, kProcessorChips)) return TelemetryMetric::cpuTemperature;
    if (isOneOf(reading.chip, kGraphicsChips)) return TelemetryMetric::gpuTemperature;
    return std::nullopt;
}

// "temp1" or "fan2": the input's own name, which also names an unlabelled channel.
std::string inputName(const HwmonReading& reading) {
    return (reading.kind == HwmonReading::Kind::fan ? "fan" : "temp") + std::to_string(reading.input);
}

struct FanReading {
    TelemetrySample sample;
    std::optional<double> minimum;
    std::optional<double> maximum;
};

}  // namespace

HwmonSensorBackend::Environment HwmonSensorBackend::hostEnvironment() {
    return Environment{platform::HwmonSensors::standardFolder, &SystemClock::shared(),
                       [] { return hardwareModelIdentifier(); }};
}

HwmonSensorBackend::Outcome HwmonSensorBackend::sample() const {
    const auto readings = platform::HwmonSensors::read(environment_.hwmonFolder);
    const Date capturedAt = environment_.clock->now();
    if (readings.empty()) {
        // A computer without any hwmon chip has none of these sensors; chips listed whose inputs
        // cannot be read leave it unknown.
        const auto state = platform::HwmonSensors::listsNoChip(environment_.hwmonFolder) ? HwmonProbeState::unsupportedHardware
                                                                                            : HwmonProbeState::unavailable;
        return Outcome{{}, state, capturedAt, std::nullopt, std::nullopt};
    }

    std::vector<TelemetrySample> temperatures;
    std::vector<FanReading> fans;
    for (const auto& reading : readings) {
        const auto metric = metricOf(reading);
        if (!metric) continue;
        try {
            auto sample = TelemetrySample::make(
                {.id = UUID::random(),
                 .metric = *metric,
                 .value = reading.value,
                 .capturedAt = capturedAt,
                 .provenance = TelemetryProvenance::privilegedSensor,
                 .accuracy = TelemetryAccuracy::sensorReading,
                 .confidence = kHwmonConfidence,
                 .channelIdentifier = HwmonChannelRecords::channelIdentifier(reading.chipKey, inputName(reading)),
                 .channelName = reading.chip + " " + reading.label.value_or(inputName(reading))});
            if (*metric == TelemetryMetric::fanSpeed) {
                fans.push_back({std::move(sample), reading.minimum, reading.maximum});
            } else {
                temperatures.push_back(std::move(sample));
            }
        } catch (const std::exception&) {
            // A reading the sample refuses (a label it cannot carry) is left out.
        }
    }
    std::stable_sort(temperatures.begin(), temperatures.end(),
                     [](const auto& a, const auto& b) { return a.metric < b.metric; });  // CPU, then GPU
    // The fan records follow the fans' channels in key order.
    std::sort(fans.begin(), fans.end(),
              [](const auto& a, const auto& b) { return a.sample.channelIdentifier < b.sample.channelIdentifier; });

    // Without a model identifier the records still describe the channels; the receipt, not the
    // reply, is where a machine of unknown model stops.
    const std::string model = environment_.modelIdentifier ? environment_.modelIdentifier().value_or("") : "";
    std::optional<TemperatureHardwareEnvelope> temperatureHardware;
    if (!temperatures.empty()) {
        try {
            temperatureHardware = SMCTemperatureCoveragePolicy::makeEnvelope(model, temperatures);
        } catch (const std::exception&) {
            temperatures.clear();  // two chip keys that map to one channel: the family is not told apart
        }
    }
    if (temperatures.empty() && fans.empty()) {
        return Outcome{{}, HwmonProbeState::unsupportedHardware, capturedAt, std::nullopt, std::nullopt};
    }
    std::optional<FanHardwareEnvelope> fanHardware;
    std::vector<TelemetrySample> samples = std::move(temperatures);
    if (!fans.empty()) {
        fanHardware = FanHardwareEnvelope{model, {}};
        for (auto& fan : fans) {
            fanHardware->fans.push_back(HwmonChannelRecords::fanRecord(static_cast<std::int64_t>(fanHardware->fans.size()),
                                                                       fan.sample.value, fan.minimum, fan.maximum));
            samples.push_back(std::move(fan.sample));
        }
    }
    return Outcome{std::move(samples), HwmonProbeState::qualified, capturedAt, std::move(fanHardware),
                   std::move(temperatureHardware)};
}

std::pair<HwmonSensorBackend::Outcome, Date> HwmonSensorBackend::produceCachedOutcome() const {
    auto outcome = sample();
    const Date observedAt = outcome.observedAt;
    return {std::move(outcome), observedAt};
}

}  // namespace zolvat
