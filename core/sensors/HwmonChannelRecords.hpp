#pragma once

// The channel records of the hwmon sensors that stand in for an SMC on Linux. No key catalog lists
// them, so the helper describes what it reads: each temperature and fan input is a channel keyed
// by its chip and input ("hwmon.coretemp.temp1", "hwmon.thinkpad.fan1"), which stays the same from
// boot to boot. A temperature family has exactly the channels read (a family with none is absent,
// not incomplete); the fan records follow the fan channels in the order of their keys.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/fan/FanHardwareEnvelope.hpp"
#include "core/records/TelemetrySample.hpp"

namespace zolvat {

namespace HwmonChannelRecords {

inline constexpr std::string_view channelPrefix = "hwmon.";
// A fan whose chip states no limits reads over the widest range a working fan can report.
inline constexpr double greatestFanRPM = 20000;

// "hwmon.<chip key>.<input>", each byte of the chip key outside the identifier alphabet as "_".
std::string channelIdentifier(std::string_view chipKey, std::string_view input);
bool isHwmonChannel(const std::optional<std::string>& channelIdentifier);

// The fan samples' channels in record order: record `index` is the fan of channel `index`.
std::vector<std::string> fanChannels(const std::vector<TelemetrySample>& samples);

// A fan's range: its chip's limits when both are stated and the minimum lies below the maximum,
// otherwise 0 up to `greatestFanRPM`.
FanHardwareEnvelope::Fan fanRecord(std::int64_t index, double currentRPM, std::optional<double> statedMinimum,
                                   std::optional<double> statedMaximum);

}  // namespace HwmonChannelRecords

}  // namespace zolvat
