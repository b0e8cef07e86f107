#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "base/JSONValue.hpp"

namespace zolvat::platform {

// The registry class whose services carry a disk's transfer counters.
inline constexpr std::string_view kBlockStorageDriverClass = "IOBlockStorageDriver";

// The block storage drivers' properties from the kernel's disk statistics (/proc/diskstats): one
// service per disk, each {"Statistics": {"Bytes (Read)", "Bytes (Write)"}}. Only disks with a
// device behind them (a `device` link under /sys/block) count: partitions and loop, RAM and
// mapped devices pass their bytes on to a disk that counts them already. The kernel counts
// 512-byte sectors whatever the disk's own sector size. Nothing when the statistics cannot be
// read.
std::optional<std::vector<std::optional<JSONValue>>> blockStorageDriverProperties(
    const std::filesystem::path& diskStatistics, const std::filesystem::path& blockFolder);

}  // namespace zolvat::platform
