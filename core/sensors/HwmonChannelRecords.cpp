/*
 * Builds channel keys for hwmon inputs, picks the fan channels back out of a sample list by their
 * prefix, and settles the range of each fan record.
 */
#include "core/sensors/HwmonChannelRecords.hpp"

#include <algorithm>

#include "core/records/TextChecks.hpp"

namespace zolvat {

std::string HwmonChannelRecords::channelIdentifier(std::string_view chipKey, std::string_view input) {
    std::string chip(chipKey);
    for (char& byte : chip) {
        // Replaced byte for byte, so the key keeps its length; chip keys that differ only in
        // replaced bytes become equal.
        if (containsNonIdentifierCharacter(std::string_view(&byte, 1))) byte = '_';
    }
    return std::string(channelPrefix) + chip + "." + std::string(input);
}

bool HwmonChannelRecords::isHwmonChannel(const std::optional<std::string>& channelIdentifier) {
    return channelIdentifier && channelIdentifier->starts_with(channelPrefix);
}

std::vector<std::string> HwmonChannelRecords::fanChannels(const std::vector<TelemetrySample>& samples) {
    std::vector<std::string> channels;
    for (const auto& sample : samples) {
        if (sample.metric == TelemetryMetric::fanSpeed && isHwmonChannel(sample.channelIdentifier)) {
            channels.push_back(*sample.channelIdentifier);
        }
    }
    // Text order, not number order: "fan10" comes before "fan2" on the same chip.
    std::sort(channels.begin(), channels.end());
    return channels;
}

FanHardwareEnvelope::Fan HwmonChannelRecords::fanRecord(std::int64_t index, double currentRPM,
                                                        std::optional<double> statedMinimum,
                                                        std::optional<double> statedMaximum) {
    // Limits count only as a pair: 0 and 5000 are kept, while 3000 and 3000 give 0 to 20000.
    const bool stated = statedMinimum && statedMaximum && *statedMinimum >= 0 && *statedMinimum < *statedMaximum &&
                        *statedMaximum <= greatestFanRPM;
    return {index, stated ? *statedMinimum : 0, stated ? *statedMaximum : greatestFanRPM, currentRPM};
}

}  // namespace zolvat
