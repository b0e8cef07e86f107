#include "platform/linux/HwmonSensors.hpp"

#include <algorithm>
#include <charconv>
#include <tuple>

#include "platform/linux/SysfsAttributes.hpp"

namespace zolvat::platform {

namespace {

// "temp12_input" gives 12 for the prefix "temp".
std::optional<int> channelNumber(const std::string& file, const std::string& prefix) {
    const std::string suffix = "_input";
    if (file.size() <= prefix.size() + suffix.size() || file.rfind(prefix, 0) != 0 ||
        file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return std::nullopt;
    }
    const std::string digits = file.substr(prefix.size(), file.size() - prefix.size() - suffix.size());
    int number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return number;
}

}  // namespace

std::vector<HwmonReading> HwmonSensors::read(const std::filesystem::path& folder) {
    std::vector<std::tuple<std::string, int, int, HwmonReading>> found;  // chip folder, kind, number
    for (const auto& chip : sysfs::entries(folder)) {
        const std::string chipFolder = chip.filename().string();
        const std::string chipName = sysfs::readAttribute(chip / "name").value_or(chipFolder);
        for (const auto& entry : sysfs::entries(chip)) {
            const std::string file = entry.filename().string();
            for (const auto kind : {HwmonReading::Kind::temperature, HwmonReading::Kind::fan}) {
                const std::string prefix = kind == HwmonReading::Kind::temperature ? "temp" : "fan";
                const auto number = channelNumber(file, prefix);
                if (!number) continue;
                const auto raw = sysfs::readIntegerAttribute(entry);
                if (!raw) continue;
                const std::string base = prefix + std::to_string(*number);
                const double scale = kind == HwmonReading::Kind::temperature ? 1000.0 : 1.0;
                HwmonReading reading{kind, chipName, chipFolder + "/" + base, sysfs::readAttribute(chip / (base + "_label")),
                                     static_cast<double>(*raw) / scale, std::nullopt, std::nullopt};
                if (kind == HwmonReading::Kind::fan) {
                    if (auto minimum = sysfs::readIntegerAttribute(chip / (base + "_min"))) reading.minimum = *minimum;
                    if (auto maximum = sysfs::readIntegerAttribute(chip / (base + "_max"))) reading.maximum = *maximum;
                }
                found.emplace_back(chipFolder, static_cast<int>(kind), *number, std::move(reading));
            }
        }
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return std::tie(std::get<0>(a), std::get<1>(a), std::get<2>(a)) <
               std::tie(std::get<0>(b), std::get<1>(b), std::get<2>(b));
    });
    std::vector<HwmonReading> readings;
    for (auto& entry : found) readings.push_back(std::move(std::get<3>(entry)));
    return readings;
}

}  // namespace zolvat::platform
