#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zolvat::platform {

// Names the current boot: "boot-<seconds>-<microseconds>" of the boot time, equal for every call
// within one boot. Linux keeps the boot time in whole seconds (the `btime` line of /proc/stat), so
// the microseconds are always 0. Nothing when it cannot be read.
std::optional<std::string> currentBootIdentifier();

// The same from another copy of /proc/stat.
std::optional<std::string> bootIdentifierFromProcStat(const std::filesystem::path& statPath);

}  // namespace zolvat::platform
