/*
 * Walks the hwmon folder chip by chip and collects temperature and fan inputs as readings in a
 * repeatable order. chipsOf sorts the chips and gives them their keys; read then visits them in
 * that order, picks the input files out by name and sorts the inputs of each kind by number.
 * Nothing is kept between calls, and a missing label or limit costs only its own optional field.
 */
#include "platform/linux/HwmonSensors.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <system_error>
#include <tuple>

#include "platform/linux/SysfsAttributes.hpp"

namespace zolvat::platform {

namespace {

namespace fs = std::filesystem;

// "temp12_input" gives 12 for the prefix "temp".
std::optional<int> channelNumber(const std::string& file, const std::string& prefix) {
    const std::string suffix = "_input";
    // The size test asks for at least one character between prefix and suffix, so "temp_input" is
    // refused.
    if (file.size() <= prefix.size() + suffix.size() || file.rfind(prefix, 0) != 0 ||
        file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return std::nullopt;
    }
    const std::string digits = file.substr(prefix.size(), file.size() - prefix.size() - suffix.size());
    int number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // The number must fill the whole middle part: "temp1_2_input" stops at the underscore and is
    // refused, as is a number too large for an int.
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return number;
}

// Where the chip's device sits ("/sys/devices/platform/coretemp.0"), which orders chips of one
// name the same way on every boot; the chip's own folder for a chip without a device.
std::string devicePath(const fs::path& chip) {
    std::error_code error;
    auto resolved = fs::canonical(chip / "device", error);
    // This call sets the error anew, so the unresolved path is returned only when both attempts
    // failed.
    if (error) resolved = fs::canonical(chip, error);
    return error ? chip.string() : resolved.string();
}

struct Chip {
    fs::path folder;
    std::string name;
    std::string device;
    std::string key;
};

std::vector<Chip> chipsOf(const fs::path& folder) {
    std::vector<Chip> chips;
    for (const auto& chip : sysfs::entries(folder)) {
        // A chip without a readable name goes by its folder's, such as "hwmon3". The key stays
        // empty until the sorting below has settled the order.
        chips.push_back({chip, sysfs::readAttribute(chip / "name").value_or(chip.filename().string()), devicePath(chip), {}});
    }
    std::sort(chips.begin(), chips.end(), [](const Chip& a, const Chip& b) {
        return std::tie(a.name, a.device, a.folder) < std::tie(b.name, b.device, b.folder);
    });
    std::map<std::string, int> seen;
    for (auto& chip : chips) {
        // The count starts at 0 for a new name, so three chips named "nvme" get "nvme", "nvme-2"
        // and "nvme-3".
        const int ordinal = ++seen[chip.name];
        chip.key = ordinal == 1 ? chip.name : chip.name + "-" + std::to_string(ordinal);
    }
    return chips;
}

}  // namespace

bool HwmonSensors::listsNoChip(const std::filesystem::path& folder) {
    std::error_code error;
    fs::directory_iterator chips(folder, error);
    // A missing folder counts as no chip; another error, such as a denied permission, gives false.
    if (error) return error == std::errc::no_such_file_or_directory;
    return chips == fs::directory_iterator();
}

std::vector<HwmonReading> HwmonSensors::read(const std::filesystem::path& folder) {
    std::vector<HwmonReading> readings;
    for (const Chip& chip : chipsOf(folder)) {
        for (const auto kind : {HwmonReading::Kind::temperature, HwmonReading::Kind::fan}) {
            const std::string prefix = kind == HwmonReading::Kind::temperature ? "temp" : "fan";
            std::vector<HwmonReading> found;
            for (const auto& entry : sysfs::entries(chip.folder, prefix)) {
                const auto number = channelNumber(entry.filename().string(), prefix);
                // The prefix also matches files such as "temp1_label", which are no inputs.
                if (!number) continue;
                const auto raw = sysfs::readIntegerAttribute(entry);
                if (!raw) continue;
                const std::string base = prefix + std::to_string(*number);
                // A raw temperature of 45500 becomes 45.5, while a fan's 1200 stays 1200.
                const double scale = kind == HwmonReading::Kind::temperature ? 1000.0 : 1.0;
                HwmonReading reading{kind,    chip.name, chip.key, *number, sysfs::readAttribute(chip.folder / (base + "_label")),
                                     static_cast<double>(*raw) / scale, std::nullopt, std::nullopt};
                if (kind == HwmonReading::Kind::fan) {
                    if (auto minimum = sysfs::readIntegerAttribute(chip.folder / (base + "_min"))) reading.minimum = *minimum;
                    if (auto maximum = sysfs::readIntegerAttribute(chip.folder / (base + "_max"))) reading.maximum = *maximum;
                }
                found.push_back(std::move(reading));
            }
            // Sorted by number, because by name "temp10_input" would come before "temp2_input".
            std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.input < b.input; });
            readings.insert(readings.end(), found.begin(), found.end());
        }
    }
    return readings;
}

}  // namespace zolvat::platform
