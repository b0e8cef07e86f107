/*
 * Builds one JSON entry of total bytes read and written per line of the disk statistics, keeping
 * only names that have a "device" entry in the block folder. In /sys/block that leaves out
 * partitions and loop devices, so their traffic is not counted beside that of the whole disk.
 */
#include "platform/linux/BlockStorageStatistics.hpp"

#include <limits>
#include <sstream>
#include <system_error>
#include <string>

#include "platform/linux/SysfsAttributes.hpp"

namespace zolvat::platform {

namespace {

constexpr std::int64_t kSectorBytes = 512;
// Room for some thousands of devices' lines.
constexpr std::size_t kMaximumStatisticsBytes = 4 * 1024 * 1024;

std::int64_t bytesOfSectors(std::uint64_t sectors) {
    constexpr auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / kSectorBytes);
    // Saturates instead of overflowing: 2048 sectors give 1048576 bytes, and counts above 2^54 - 1
    // give the largest 64-bit value.
    return sectors > limit ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(sectors) * kSectorBytes;
}

}  // namespace

std::optional<std::vector<std::optional<JSONValue>>> blockStorageDriverProperties(
    const std::filesystem::path& diskStatistics, const std::filesystem::path& blockFolder) {
    std::optional<std::string> text = sysfs::readText(diskStatistics, kMaximumStatisticsBytes);
    // Unreadable statistics give nullopt, while readable ones without a matching device give an
    // empty list.
    if (!text) return std::nullopt;
    std::vector<std::optional<JSONValue>> services;
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
        // major minor name reads merged sectors-read ms writes merged sectors-written ...
        std::istringstream fields(line);
        unsigned major = 0, minor = 0;
        std::string name;
        std::uint64_t reads = 0, readsMerged = 0, sectorsRead = 0, readTime = 0, writes = 0, writesMerged = 0,
                      sectorsWritten = 0;
        if (!(fields >> major >> minor >> name >> reads >> readsMerged >> sectorsRead >> readTime >> writes >>
              writesMerged >> sectorsWritten)) {
            // A short or malformed line loses only its own entry.
            continue;
        }
        std::error_code error;
        // With the error code, a failed lookup does not throw and the device is skipped.
        if (name.find('/') != std::string::npos || !std::filesystem::exists(blockFolder / name / "device", error)) continue;
        services.emplace_back(JSONValue(JSONObject{
            {"Statistics", JSONObject{{"Bytes (Read)", bytesOfSectors(sectorsRead)},
                                      {"Bytes (Write)", bytesOfSectors(sectorsWritten)}}}}));
    }
    return services;
}

}  // namespace zolvat::platform
