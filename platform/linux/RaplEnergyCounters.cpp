/*
 * Turns powercap zone folders into counter readings, and two readings of one zone into average
 * power; nothing is kept between calls, so the caller holds the earlier reading and times the
 * window.
 */
#include "platform/linux/RaplEnergyCounters.hpp"

#include "platform/linux/SysfsAttributes.hpp"

namespace zolvat::platform {

std::vector<RaplCounter> RaplEnergyCounters::read(const std::filesystem::path& folder) {
    std::vector<RaplCounter> counters;
    for (const auto& zone : sysfs::entries(folder, "intel-rapl:")) {
        const auto name = sysfs::readAttribute(zone / "name");
        const auto energy = sysfs::readIntegerAttribute(zone / "energy_uj");
        const auto range = sysfs::readIntegerAttribute(zone / "max_energy_range_uj");
        // A negative value would become a huge count in the unsigned casts below.
        if (!name || !energy || !range || *energy < 0 || *range < 0) continue;
        counters.push_back({zone.filename().string(), *name, static_cast<std::uint64_t>(*energy),
                            static_cast<std::uint64_t>(*range)});
    }
    return counters;
}

std::optional<double> RaplEnergyCounters::averageWatts(const RaplCounter& first, const RaplCounter& second,
                                                       double seconds) {
    // Negated so that a NaN window is refused too.
    if (!(seconds > 0)) return std::nullopt;
    std::uint64_t used = 0;
    if (second.energyMicrojoules >= first.energyMicrojoules) {
        used = second.energyMicrojoules - first.energyMicrojoules;
    } else if (first.rangeMicrojoules >= first.energyMicrojoules) {
        // With a range of 1000, readings of 900 then 50 give 100 + 50 = 150 microjoules.
        used = first.rangeMicrojoules - first.energyMicrojoules + second.energyMicrojoules;
    } else {
        return std::nullopt;
    }
    return static_cast<double>(used) / 1e6 / seconds;
}

}  // namespace zolvat::platform
