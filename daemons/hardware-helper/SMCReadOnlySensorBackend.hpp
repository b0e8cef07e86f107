#pragma once

// The hardware helper's SMC sensor backend: the allowlisted temperature keys and the fan keys of
// this Mac model, each read twice half a second apart, handed to the core qualification. It only
// reads; which keys exist for which model is the catalog's decision, never the backend's.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/Clock.hpp"
#include "core/helper/HardwareSensorSnapshot.hpp"
#include "core/sensors/SMCRawReading.hpp"
#include "platform/SMCConnection.hpp"

namespace zolvat {

class SMCReadOnlySensorBackend {
public:
    // Every failure is a state with no samples and no envelopes.
    struct Outcome {
        std::vector<TelemetrySample> samples;  // temperatures first, then fans
        HardwareSensorProbeState state = HardwareSensorProbeState::unavailable;
        Date observedAt;
        std::optional<FanHardwareEnvelope> fanHardware;
        std::optional<TemperatureHardwareEnvelope> temperatureHardware;

        bool operator==(const Outcome&) const = default;
    };

    // One fan's current-speed, minimum and maximum reads, in that order.
    struct FanReadPass {
        SMCRawReading current;
        SMCRawReading recommendedMinimum;
        SMCRawReading recommendedMaximum;
    };

    // What a run reads through: the SMC, the model identifier, the time and a blocking pause.
    struct Environment {
        platform::SMCConnectionOpener openSMC;
        std::function<std::optional<std::string>()> modelIdentifier;
        const Clock* clock = nullptr;
        std::function<void(double seconds)> sleep;
    };

    static constexpr double passPause = 0.5;

    // The host's SMC and "hw.model", the system clock and a real pause.
    static Environment hostEnvironment();

    explicit SMCReadOnlySensorBackend(Environment environment);

    // One run; blocks for the pause and the reads, never throws.
    Outcome sample(Date now) const;
    // The run as the probe cache's producer: the outcome and its observation time.
    std::pair<Outcome, Date> produceCachedOutcome(Date now) const;

    // The first of the latest dates; none for an empty list.
    static std::optional<Date> latestCaptureTime(const std::vector<Date>& dates);

private:
    Environment environment_;
};

}  // namespace zolvat
