#pragma once

#include <cstdint>

namespace zolvat {

// One measurement of the activity an activity rule watches; what is not measured is 0 or false.
struct ActivityRuleMetrics {
    std::int64_t networkBytesPerSecond = 0;
    std::int64_t diskBytesPerSecond = 0;
    bool isTimeMachineRunning = false;

    // A negative rate (a counter that was reset) is stored as 0.
    ActivityRuleMetrics(std::int64_t networkBytesPerSecond, std::int64_t diskBytesPerSecond,
                        bool isTimeMachineRunning);

    bool operator==(const ActivityRuleMetrics&) const = default;
};

namespace ActivityRuleMetricsPolicy {

// Strictly above a threshold (a negative threshold counts as 0), or a watched backup running.
bool isActive(bool monitorDownloads, std::int64_t networkThresholdBytesPerSec, bool monitorDiskIO,
              std::int64_t diskIOThresholdBytesPerSec, bool monitorTimeMachine, const ActivityRuleMetrics& metrics);

}  // namespace ActivityRuleMetricsPolicy
}  // namespace zolvat
