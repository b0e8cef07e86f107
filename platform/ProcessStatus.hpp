#pragma once

#include <cstddef>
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

// A process as it ran: a reused process number is another process.
struct ProcessIdentity {
    std::int32_t pid = 0;
    std::uint64_t startTime = 0;
    bool operator==(const ProcessIdentity&) const = default;
};

// The process that started `pid` for its own ends: its parent, or past it the first ancestor that
// is not a plain wrapper. A wrapper (`sh -c`, `timeout`, a pipeline's shell, …) started its child
// within a second of its own start, runs no other child of that child's program (a pipeline's other
// end or a job started beside may run beside it), and starts anew each time; a program that runs
// sessions one after another or side by side has been running longer, or runs several. A
// process left to the reaper (`setsid -f`, a double fork) gives the reaper. None when /proc does not
// tell.
std::optional<ProcessIdentity> launchingAncestor(std::int32_t pid);

}  // namespace zolvat::platform
