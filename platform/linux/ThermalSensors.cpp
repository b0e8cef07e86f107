/*
 * Reduces the temperature files under sysfs to a single thermal state. One pass walks the zones
 * and hwmon chips and keeps, for each sensor, the path of its temperature file and the usable
 * limits, each tagged with the state it stands for. A second step, repeatable on the same layout,
 * reads just the temperatures and keeps the highest state reached. Limits are not read again
 * there, so a changed limit counts only once a new layout is read.
 */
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

}  // namespace

ThermalSensorLayout ThermalSensorLayout::read(const std::filesystem::path& thermalFolder,
                                              const std::filesystem::path& hwmonFolder) {
    // A limit that is missing or not above zero is none.
    auto addLimit = [](std::vector<Limit>& limits, const std::filesystem::path& limitFile, int reached) {
        auto limit = sysfs::readIntegerAttribute(limitFile);
        if (limit && *limit > 0) limits.push_back({*limit, reached});
    };
    ThermalSensorLayout layout;
    for (const auto& zone : sysfs::entries(thermalFolder, "thermal_zone")) {
        if (sysfs::readAttribute(zone / "mode") == "disabled") continue;
        Input input{zone / "temp", {}};
        for (const auto& typeFile : sysfs::entries(zone, "trip_point_")) {
            const std::string name = typeFile.filename().string();
            // Each trip point has several files; its type file leads to the limit, so
            // "trip_point_0_type" yields "trip_point_0_temp".
            if (!name.ends_with("_type")) continue;
            auto type = sysfs::readAttribute(typeFile);
            int reached = type == "critical" || type == "hot" ? kCritical
                          : type == "passive"                 ? kSerious
                          : type == "active"                  ? kFair
                                                              : kNominal;
            // Nominal doubles as the mark for a type not listed above, whose trip point is left
            // out.
            if (reached == kNominal) continue;
            const std::string limitName = name.substr(0, name.size() - std::string_view("_type").size()) + "_temp";
            addLimit(input.limits, zone / limitName, reached);
        }
        layout.inputs_.push_back(std::move(input));
    }
    for (const auto& chip : sysfs::entries(hwmonFolder, "hwmon")) {
        for (const auto& temperature : sysfs::entries(chip, "temp")) {
            const std::string name = temperature.filename().string();
            if (!name.ends_with("_input")) continue;
            const std::string sensor = name.substr(0, name.size() - std::string_view("_input").size());
            Input input{temperature, {}};
            addLimit(input.limits, chip / (sensor + "_crit"), kCritical);
            addLimit(input.limits, chip / (sensor + "_emergency"), kCritical);
            addLimit(input.limits, chip / (sensor + "_max"), kSerious);
            layout.inputs_.push_back(std::move(input));
        }
    }
    return layout;
}

// For example, 85000 against a max of 80000 and a crit of 100000 gives serious. Taking the maximum
// relies on the state numbers rising with severity.
int ThermalSensorLayout::state() const {
    int state = kNominal;
    for (const Input& input : inputs_) {
        if (input.limits.empty()) continue;
        auto temperature = sysfs::readIntegerAttribute(input.temperature);
        // A sensor that cannot be read now adds nothing; the others still decide.
        if (!temperature) continue;
        for (const Limit& limit : input.limits) {
            if (*temperature >= limit.temperature) state = std::max(state, limit.reached);
        }
    }
    return state;
}

int thermalStateOf(const std::filesystem::path& thermalFolder, const std::filesystem::path& hwmonFolder) {
    // Scans both folders on every call; a caller that polls can keep a layout and call state() on
    // it.
    return ThermalSensorLayout::read(thermalFolder, hwmonFolder).state();
}

}  // namespace zolvat::platform
