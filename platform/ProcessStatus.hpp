#pragma once

#include <cstdint>
#include <optional>

namespace zolvat::platform {

// What /proc/<pid>/stat tells of a process.
struct ProcessStatus {
    // 'R' running, 'S' sleeping, 'T' stopped by a signal, 't' stopped by a tracer, 'Z' ended, …
    char state = '?';
    std::int32_t parent = 0;
    // Processor time used so far, user and system together, in clock ticks.
    std::uint64_t processorTicks = 0;
    // When the process started, in clock ticks after boot.
    std::uint64_t startTime = 0;

    // Stopped by a signal or a tracer, or ended: it runs no code until something else acts.
    bool isHalted() const { return state == 'T' || state == 't' || state == 'Z' || state == 'X'; }
};

// None when the process is gone or its entry cannot be read.
std::optional<ProcessStatus> processStatus(std::int32_t pid);

}  // namespace zolvat::platform
