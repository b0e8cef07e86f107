#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Clock.hpp"
#include "base/Date.hpp"
#include "core/records/ActivityRuleMetrics.hpp"
#include "core/records/AutomationRule.hpp"
#include "platform/BackupActivity.hpp"

namespace zolvat {

class MainLoop;
class SerialQueue;
namespace platform {
class RegistryService;
class Workspace;
}  // namespace platform

// ---- Application and schedule tests ----

// True when one of `bundleIdentifiers` names a running application, compared exactly.
bool isAppRuleSatisfied(const std::vector<std::string>& bundleIdentifiers,
                        const std::vector<std::string>& runningBundleIdentifiers);

// The moment a schedule is tested at, in the user's calendar; a part that is missing makes every
// schedule fail.
struct CalendarMoment {
    std::optional<int> hour;
    std::optional<int> minute;
    std::optional<int> weekday;  // 1 Sunday ... 7 Saturday
};
// `date` in the local calendar and time zone.
CalendarMoment localCalendarMoment(Date date);

// The window [start, end) on the current day's clock, past midnight when the end comes first; the
// day tested is always the current one.
bool isScheduleRuleActive(const ScheduleRuleConfig& config, const CalendarMoment& moment);

// ---- Activity measurements ----

// Byte rates from counters that only grow: each sample is measured against the previous one,
// so the first sample of each kind is 0.
class ActivitySampler {
public:
    // A counter total, or nothing when it cannot be read (the sampler state is then left alone).
    using ByteTotalSource = std::function<std::optional<std::int64_t>()>;

    ActivitySampler(const Clock& clock, ByteTotalSource networkByteTotal, ByteTotalSource diskByteTotal);

    std::int64_t sampleNetworkBytesPerSecond();
    std::int64_t sampleDiskBytesPerSecond();

private:
    struct Counter {
        Date previousTime{-63114076800.0};  // the distant past
        std::int64_t previousTotal = 0;
    };
    std::int64_t sample(Counter& counter, const ByteTotalSource& source);

    const Clock& clock_;
    ByteTotalSource networkByteTotal_;
    ByteTotalSource diskByteTotal_;
    Counter network_;
    Counter disk_;
};

// The sum of "Bytes (Read)" and "Bytes (Write)" of the "Statistics" of every block-storage driver
// in the registry; nothing when the registry cannot be searched.
std::optional<std::int64_t> blockStorageByteTotal(const platform::RegistryService& registry);

// ---- Backup check ----

// Runs `executable status` (output into a pipe, error discarded) for at most `limitSeconds`,
// looking every 0.05 s whether it ended, and asks TimeMachineStatusPolicy of its output. False
// when it cannot be started, runs too long (it is terminated, killed after a short grace, and
// reaped) or ends by a signal.
bool runBackupStatusCheck(const std::string& executable, double limitSeconds, const Clock& clock);

// The Mac's backup: "tmutil status" asked of the system's backup tool at `executable`.
class TimeMachineBackupActivity final : public platform::BackupActivity {
public:
    static constexpr const char* kBackupTool = "/usr/bin/tmutil";

    explicit TimeMachineBackupActivity(const Clock& clock, std::string executable = kBackupTool)
        : clock_(clock), executable_(std::move(executable)) {}
    bool isBackupRunning(double limitSeconds) override {
        return runBackupStatusCheck(executable_, limitSeconds, clock_);
    }

private:
    const Clock& clock_;
    std::string executable_;
};

// Runs the backup check on its own worker, one at a time, and answers on the main loop.
class BackupStatusChecker {
public:
    static constexpr double kLimitSeconds = 3;

    // `backups` outlives the checker.
    BackupStatusChecker(MainLoop& mainLoop, platform::BackupActivity& backups, double limitSeconds = kLimitSeconds);
    // Waits for a check in progress (at most its limit and the grace to end the tool).
    ~BackupStatusChecker();
    BackupStatusChecker(const BackupStatusChecker&) = delete;
    BackupStatusChecker& operator=(const BackupStatusChecker&) = delete;

    // `completion` runs exactly once, on the main loop.
    void isTimeMachineRunning(std::function<void(bool)> completion);

private:
    MainLoop& mainLoop_;
    platform::BackupActivity& backups_;
    double limitSeconds_;
    std::unique_ptr<SerialQueue> queue_;
};

// ---- What the rule engine asks ----

class RuleConditionEvaluating {
public:
    virtual ~RuleConditionEvaluating() = default;
    virtual bool isAppRuleSatisfied(const std::vector<std::string>& bundleIdentifiers) = 0;
    virtual bool isScheduleRuleActive(const ScheduleRuleConfig& config) = 0;
    // One measurement of what `configs` watch; `completion` runs exactly once on the main loop,
    // possibly before this returns.
    virtual void sampleActivity(const std::vector<ActivityRuleConfig>& configs,
                                std::function<void(ActivityRuleMetrics)> completion) = 0;
};

// The evaluators over the running system.
class RuleConditionEvaluators final : public RuleConditionEvaluating {
public:
    // Starts a backup check and answers through the completion, on the main loop.
    using BackupCheck = std::function<void(std::function<void(bool)> completion)>;

    RuleConditionEvaluators(const platform::Workspace& workspace, const Clock& clock, ActivitySampler sampler,
                            BackupCheck backupCheck);

    bool isAppRuleSatisfied(const std::vector<std::string>& bundleIdentifiers) override;
    bool isScheduleRuleActive(const ScheduleRuleConfig& config) override;
    // Network, then disk, then the backup check, each only when some config watches it.
    void sampleActivity(const std::vector<ActivityRuleConfig>& configs,
                        std::function<void(ActivityRuleMetrics)> completion) override;

private:
    const platform::Workspace& workspace_;
    const Clock& clock_;
    ActivitySampler sampler_;
    BackupCheck backupCheck_;
};

}  // namespace zolvat
