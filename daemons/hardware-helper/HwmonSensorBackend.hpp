#pragma once

// The hardware helper's temperatures and fans on Linux without an SMC: the hwmon class's
// readings mapped into the catalog's families. The processor's own chips (coretemp, k10temp,
// zenpower, cpu_thermal) give CPU temperatures, the graphics chips' (amdgpu, radeon, nouveau,
// i915, xe) GPU temperatures, and every chip's fans fan speeds. No SMC key catalog covers these
// sensors, so the samples carry no hardware envelopes; the evidence names hwmon as their source.

#include <filesystem>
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
    };

    // The kernel's hwmon folder and the system clock.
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
