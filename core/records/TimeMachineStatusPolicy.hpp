#pragma once

#include <cstdint>
#include <string_view>

namespace zolvat::TimeMachineStatusPolicy {

// True when the backup tool exited with 0 and one of its output lines reads "Running = 1;"
// once the tabs and spaces around it are removed.
bool isBackupRunning(std::string_view standardOutput, std::int32_t exitStatus);

}  // namespace zolvat::TimeMachineStatusPolicy
