/*
 * Decides whether measured activity counts as active for a rule. The constructor raises negative
 * rates to 0, and isActive joins the watched sources with "or", so one is enough.
 */
#include "core/records/ActivityRuleMetrics.hpp"

#include <algorithm>

namespace zolvat {

ActivityRuleMetrics::ActivityRuleMetrics(std::int64_t networkBytesPerSecond, std::int64_t diskBytesPerSecond,
                                         bool isTimeMachineRunning)
    : networkBytesPerSecond(std::max<std::int64_t>(networkBytesPerSecond, 0)),
      diskBytesPerSecond(std::max<std::int64_t>(diskBytesPerSecond, 0)),
      isTimeMachineRunning(isTimeMachineRunning) {}

bool ActivityRuleMetricsPolicy::isActive(bool monitorDownloads, std::int64_t networkThresholdBytesPerSec,
                                         bool monitorDiskIO, std::int64_t diskIOThresholdBytesPerSec,
                                         bool monitorTimeMachine, const ActivityRuleMetrics& metrics) {
    // The comparison is strict: with threshold 0, or -5 raised to 0, a rate of 0 is idle and a
    // rate of 1 is active.
    if (monitorDownloads && metrics.networkBytesPerSecond > std::max<std::int64_t>(networkThresholdBytesPerSec, 0)) {
        return true;
    }
    if (monitorDiskIO && metrics.diskBytesPerSecond > std::max<std::int64_t>(diskIOThresholdBytesPerSec, 0)) {
        return true;
    }
    // Reached only when neither rate decided; with nothing monitored the answer is false.
    return monitorTimeMachine && metrics.isTimeMachineRunning;
}

}  // namespace zolvat
