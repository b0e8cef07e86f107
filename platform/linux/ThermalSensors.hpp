#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace zolvat::platform {

// The machine's thermal state (ProcessInfoService's raw values 0 nominal ... 3 critical), the
// hottest verdict over every thermal zone and every hwmon temperature sensor:
//
//   thermal zone (temp against its trip points; a disabled zone is skipped)
//     at or above a "critical" or "hot" trip    critical  (the kernel is about to act: shut down)
//     at or above a "passive" trip              serious   (the kernel throttles the processors)
//     at or above an "active" trip              fair      (fans run)
//   hwmon sensor (tempN_input against its own limits)
//     at or above tempN_crit or tempN_emergency critical
//     at or above tempN_max                     serious   (the chip's high limit)
//
// Temperatures are millidegrees Celsius; a limit that is missing or not above zero is no limit.
// Without zones and sensors the state is nominal.
int thermalStateOf(const std::filesystem::path& thermalFolder, const std::filesystem::path& hwmonFolder);

// The zones and sensors as read once: each temperature input with the limits it is held against.
// Zones, sensors, trip points and limits hardly ever change, so a poll reads the temperatures
// alone against them and the layout itself only now and then.
class ThermalSensorLayout {
public:
    static ThermalSensorLayout read(const std::filesystem::path& thermalFolder, const std::filesystem::path& hwmonFolder);
    // The state from the temperatures read now.
    int state() const;

private:
    struct Limit {
        std::int64_t temperature = 0;
        int reached = 0;  // the state at or above it
    };
    struct Input {
        std::filesystem::path temperature;
        std::vector<Limit> limits;
    };
    std::vector<Input> inputs_;
};

}  // namespace zolvat::platform
