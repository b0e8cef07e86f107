#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace zolvat::platform {

// Names the current boot: "boot-<seconds>-<microseconds>" of the boot time, equal for every call
// within one boot. Linux keeps the boot time in whole seconds (the `btime` line of /proc/stat), so
// the microseconds are always 0. Nothing when it cannot be read.
std::optional<std::string> currentBootIdentifier();

// The boot time in whole seconds since 1970 (the `btime` line), from a copy of /proc/stat.
std::optional<std::int64_t> bootTimeSecondsFromProcStat(const std::filesystem::path& statPath);

// The same from another copy of /proc/stat.
std::optional<std::string> bootIdentifierFromProcStat(const std::filesystem::path& statPath);

}  // namespace zolvat::platform
