#pragma once

// The RAPL energy counters the kernel's powercap class lists ("intel-rapl:0" a package,
// "intel-rapl:0:0" a domain inside it: its name, the microjoules used so far and where the counter
// wraps). Power over a window is the counters' difference divided by its length.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zolvat::platform {

struct RaplCounter {
    std::string zone;  // "intel-rapl:0:1"
    std::string name;  // "package-0", "core", "uncore", "dram", "psys"
    std::uint64_t energyMicrojoules = 0;
    std::uint64_t rangeMicrojoules = 0;

    bool operator==(const RaplCounter&) const = default;
};

namespace RaplEnergyCounters {

inline constexpr const char* standardFolder = "/sys/class/powercap";

// Every readable "intel-rapl:*" zone of `folder`, by zone; a zone with a missing or unreadable
// file is left out.
std::vector<RaplCounter> read(const std::filesystem::path& folder);

// The average power between two readings of one counter `seconds` apart, across one wrap of the
// counter; none for a window that is not positive or a counter that ran backwards without a range.
std::optional<double> averageWatts(const RaplCounter& first, const RaplCounter& second, double seconds);

}  // namespace RaplEnergyCounters

}  // namespace zolvat::platform
