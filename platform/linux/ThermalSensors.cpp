#include "platform/linux/ThermalSensors.hpp"

#include <algorithm>
#include <string>

#include "platform/ProcessInfoService.hpp"
#include "platform/linux/SysfsAttributes.hpp"

namespace zolvat::platform {

namespace {

constexpr int kNominal = ProcessInfoService::kThermalStateNominal;
constexpr int kFair = ProcessInfoService::kThermalStateFair;
constexpr int kSerious = ProcessInfoService::kThermalStateSerious;
constexpr int kCritical = ProcessInfoService::kThermalStateCritical;

bool reaches(std::int64_t temperature, const std::filesystem::path& limitFile) {
    auto limit = sysfs::readIntegerAttribute(limitFile);
    return limit && *limit > 0 && temperature >= *limit;
}

int zoneState(const std::filesystem::path& zone) {
    if (sysfs::readAttribute(zone / "mode") == "disabled") return kNominal;
    auto temperature = sysfs::readIntegerAttribute(zone / "temp");
    if (!temperature) return kNominal;
    int state = kNominal;
    for (const auto& typeFile : sysfs::entries(zone, "trip_point_")) {
        const std::string name = typeFile.filename().string();
        if (!name.ends_with("_type")) continue;
        auto type = sysfs::readAttribute(typeFile);
        int reached = type == "critical" || type == "hot" ? kCritical
                      : type == "passive"                 ? kSerious
                      : type == "active"                  ? kFair
                                                          : kNominal;
        if (reached == kNominal) continue;
        const std::string limitName = name.substr(0, name.size() - std::string_view("_type").size()) + "_temp";
        if (reaches(*temperature, zone / limitName)) state = std::max(state, reached);
    }
    return state;
}

int hwmonState(const std::filesystem::path& chip) {
    int state = kNominal;
    for (const auto& input : sysfs::entries(chip, "temp")) {
        const std::string name = input.filename().string();
        if (!name.ends_with("_input")) continue;
        auto temperature = sysfs::readIntegerAttribute(input);
        if (!temperature) continue;
        const std::string sensor = name.substr(0, name.size() - std::string_view("_input").size());
        if (reaches(*temperature, chip / (sensor + "_crit")) || reaches(*temperature, chip / (sensor + "_emergency"))) {
            return kCritical;
        }
        if (reaches(*temperature, chip / (sensor + "_max"))) state = kSerious;
    }
    return state;
}

}  // namespace

int thermalStateOf(const std::filesystem::path& thermalFolder, const std::filesystem::path& hwmonFolder) {
    int state = kNominal;
    for (const auto& zone : sysfs::entries(thermalFolder, "thermal_zone")) state = std::max(state, zoneState(zone));
    for (const auto& chip : sysfs::entries(hwmonFolder, "hwmon")) state = std::max(state, hwmonState(chip));
    return state;
}

}  // namespace zolvat::platform
