#pragma once

// The temperature and fan readings the kernel's hwmon class lists: for each chip ("hwmon3" with
// its "name", say "coretemp"), every tempN_input in millidegrees Celsius and every fanN_input in
// revolutions per minute, each with its label when the chip gives one, and a fan's limits.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zolvat::platform {

struct HwmonReading {
    enum class Kind { temperature, fan };

    Kind kind = Kind::temperature;
    std::string chip;  // the chip's name: "coretemp", "amdgpu", "thinkpad"
    // The chip's name, and for the second and later chip of one name "-2", "-3"… in the order of
    // their devices' paths: unlike the "hwmonN" folder, it stays the same from boot to boot.
    std::string chipKey;
    int input = 0;  // the N of tempN_input or fanN_input
    std::optional<std::string> label;
    double value = 0;  // degrees Celsius or revolutions per minute
    std::optional<double> minimum;  // fans only, when the chip says
    std::optional<double> maximum;

    bool operator==(const HwmonReading&) const = default;
};

namespace HwmonSensors {

inline constexpr const char* standardFolder = "/sys/class/hwmon";

// Every readable input of every chip in `folder`, by chip key, kind (temperatures first) and
// input number; an input that cannot be read (a sensor the chip reports as failed) is left out.
std::vector<HwmonReading> read(const std::filesystem::path& folder);

// Whether `folder` lists no chip at all: the class is empty, or absent where no hwmon driver is
// loaded (a virtual machine). A folder that cannot be read lists something unknown.
bool listsNoChip(const std::filesystem::path& folder);

}  // namespace HwmonSensors

}  // namespace zolvat::platform
