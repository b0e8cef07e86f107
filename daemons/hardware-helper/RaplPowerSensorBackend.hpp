#pragma once

// The hardware helper's power source on Linux, where no powermetrics exists: the RAPL energy
// counters read twice over the same one-second window powermetrics samples. The packages give the
// SoC's power, the cores the CPU's and the uncore (the integrated GPU) the GPU's; DRAM and the
// platform counter have no metric of the system and are left out.

#include <filesystem>
#include <functional>
#include <utility>

#include "base/Clock.hpp"
#include "daemons/hardware-helper/PowermetricsSensorBackend.hpp"

namespace zolvat {

class RaplPowerSensorBackend {
public:
    using Outcome = PowermetricsSensorBackend::Outcome;

    struct Environment {
        std::filesystem::path powercapFolder;
        const Clock* clock = nullptr;
        std::function<void(double seconds)> sleep;
    };

    static constexpr double window = 1.0;

    // The kernel's powercap folder, the system clock and a real pause.
    static Environment hostEnvironment();
    // Whether the folder lists any RAPL zone, readable or not.
    static bool isAvailable(const std::filesystem::path& powercapFolder);

    explicit RaplPowerSensorBackend(Environment environment) : environment_(std::move(environment)) {}

    // One window; blocks for it, never throws. No counter that reads: `unavailable`; counters that
    // give no power: `qualificationFailed`.
    Outcome sample() const;
    std::pair<Outcome, Date> produceCachedOutcome() const;

private:
    Environment environment_;
};

}  // namespace zolvat
