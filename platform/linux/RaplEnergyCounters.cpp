#include "platform/linux/RaplEnergyCounters.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>

namespace zolvat::platform {

namespace {

std::optional<std::string> firstLine(const std::filesystem::path& file) {
    std::ifstream stream(file);
    std::string line;
    if (!stream || !std::getline(stream, line)) return std::nullopt;
    return line;
}

std::optional<std::uint64_t> number(const std::filesystem::path& file) {
    const auto line = firstLine(file);
    if (!line) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(line->data(), line->data() + line->size(), value);
    if (error != std::errc() || end != line->data() + line->size() || line->empty()) return std::nullopt;
    return value;
}

}  // namespace

std::vector<RaplCounter> RaplEnergyCounters::read(const std::filesystem::path& folder) {
    std::vector<RaplCounter> counters;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string zone = entry.path().filename().string();
        if (zone.rfind("intel-rapl:", 0) != 0) continue;
        const auto name = firstLine(entry.path() / "name");
        const auto energy = number(entry.path() / "energy_uj");
        const auto range = number(entry.path() / "max_energy_range_uj");
        if (!name || !energy || !range) continue;
        counters.push_back({zone, *name, *energy, *range});
    }
    std::sort(counters.begin(), counters.end(), [](const auto& a, const auto& b) { return a.zone < b.zone; });
    return counters;
}

std::optional<double> RaplEnergyCounters::averageWatts(const RaplCounter& first, const RaplCounter& second,
                                                       double seconds) {
    if (!(seconds > 0)) return std::nullopt;
    std::uint64_t used = 0;
    if (second.energyMicrojoules >= first.energyMicrojoules) {
        used = second.energyMicrojoules - first.energyMicrojoules;
    } else if (first.rangeMicrojoules >= first.energyMicrojoules) {
        used = first.rangeMicrojoules - first.energyMicrojoules + second.energyMicrojoules;
    } else {
        return std::nullopt;
    }
    return static_cast<double>(used) / 1e6 / seconds;
}

}  // namespace zolvat::platform
