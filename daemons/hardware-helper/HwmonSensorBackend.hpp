#pragma once

// The hardware helper's temperatures and fans on Linux without an SMC: the hwmon class's
// readings mapped into the catalog's families. The processor's own chips (coretemp, k10temp,
// zenpower, cpu_thermal) give CPU temperatures, the graphics chips' (amdgpu, radeon, nouveau,
// i915, xe) GPU temperatures, and every chip's fans fan speeds. No SMC key catalog covers these
// sensors, so the backend describes the channels it read as their records (HwmonChannelRecords);
// the evidence names hwmon as their source.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "base/Clock.hpp"
#include "daemons/hardware-helper/SMCReadOnlySensorBackend.hpp"

namespace zolvat {

class HwmonSensorBackend {
public:
    using Outcome = SMCReadOnlySensorBackend::Outcome;

    struct Environment {
        std::filesystem::path hwmonFolder;
        const Clock* clock = nullptr;
        // The machine's model identifier for the records; none leaves them without one.
        std::function<std::optional<std::string>()> modelIdentifier;
    };

    // The kernel's hwmon folder, the system clock and the machine's model identifier.
    static Environment hostEnvironment();

    explicit HwmonSensorBackend(Environment environment) : environment_(std::move(environment)) {}

    // One reading of every chip; never throws. No readings: `unavailable`; readings of no family
    // (or none plausible): `unsupportedHardware`.
    Outcome sample() const;
    std::pair<Outcome, Date> produceCachedOutcome() const;

private:
    Environment environment_;
};

}  // namespace zolvat
