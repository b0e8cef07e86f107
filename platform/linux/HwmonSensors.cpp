#include "platform/linux/HwmonSensors.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <tuple>

namespace zolvat::platform {

namespace {

std::optional<std::string> firstLine(const std::filesystem::path& file) {
    std::ifstream stream(file);
    std::string line;
    if (!stream || !std::getline(stream, line)) return std::nullopt;
    return line;
}

std::optional<long long> integer(const std::filesystem::path& file) {
    const auto line = firstLine(file);
    if (!line || line->empty()) return std::nullopt;
    long long value = 0;
    const auto [end, error] = std::from_chars(line->data(), line->data() + line->size(), value);
    if (error != std::errc() || end != line->data() + line->size()) return std::nullopt;
    return value;
}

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
    std::error_code error;
    for (const auto& chip : std::filesystem::directory_iterator(folder, error)) {
        const std::string chipFolder = chip.path().filename().string();
        const std::string chipName = firstLine(chip.path() / "name").value_or(chipFolder);
        std::error_code inner;
        for (const auto& entry : std::filesystem::directory_iterator(chip.path(), inner)) {
            const std::string file = entry.path().filename().string();
            for (const auto kind : {HwmonReading::Kind::temperature, HwmonReading::Kind::fan}) {
                const std::string prefix = kind == HwmonReading::Kind::temperature ? "temp" : "fan";
                const auto number = channelNumber(file, prefix);
                if (!number) continue;
                const auto raw = integer(entry.path());
                if (!raw) continue;
                const std::string base = prefix + std::to_string(*number);
                const double scale = kind == HwmonReading::Kind::temperature ? 1000.0 : 1.0;
                HwmonReading reading{kind, chipName, chipFolder + "/" + base, firstLine(chip.path() / (base + "_label")),
                                     static_cast<double>(*raw) / scale, std::nullopt, std::nullopt};
                if (kind == HwmonReading::Kind::fan) {
                    if (auto minimum = integer(chip.path() / (base + "_min"))) reading.minimum = *minimum;
                    if (auto maximum = integer(chip.path() / (base + "_max"))) reading.maximum = *maximum;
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
