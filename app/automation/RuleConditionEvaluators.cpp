/*
 * Answers whether the conditions of automation rules hold: applications running, a schedule window
 * being open, and network, disk and backup activity. Free functions hold the tests on plain
 * values, and RuleConditionEvaluators feeds them from the workspace and the clock. Byte rates are
 * taken on the calling thread from totals the sampler keeps between calls without a lock, so calls
 * must not overlap. BackupStatusChecker moves the slow backup check to its own queue and posts the
 * answer to the main loop.
 */
#include "app/automation/RuleConditionEvaluators.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "base/MainLoop.hpp"
#include "base/ProcessLauncher.hpp"
#include "base/SerialQueue.hpp"
#include "base/Unicode.hpp"
#include "core/records/TimeMachineStatusPolicy.hpp"
#include "platform/RegistryService.hpp"
#include "platform/Workspace.hpp"

namespace zolvat {

namespace {

constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();

// The status block is a handful of lines; more than this is not the tool's answer.
constexpr std::size_t kBackupStatusOutputLimit = 64 * 1024;
constexpr double kBackupStatusPollSeconds = 0.05;

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    // A sum overflows only when both operands have the same sign, so the sign of b tells which end
    // was passed: kInt64Max + 1 stays kInt64Max.
    return b > 0 ? kInt64Max : kInt64Min;
}

// Truncated toward zero and held inside the 64-bit range.
std::int64_t truncatedRate(double rate) {
    // Converting a double beyond the 64-bit range is undefined, so the limits are tested before
    // the cast; 9.2e18 lies just below 2^63, about 9.223e18.
    if (rate >= 9.2e18) return kInt64Max;
    if (rate <= -9.2e18) return kInt64Min;
    return static_cast<std::int64_t>(rate);
}

}  // namespace

// ---- Application and schedule tests ----

bool isAppRuleSatisfied(const std::vector<std::string>& bundleIdentifiers,
                        const std::vector<std::string>& runningBundleIdentifiers) {
    std::set<std::string, std::less<>> running(runningBundleIdentifiers.begin(), runningBundleIdentifiers.end());
    return std::any_of(bundleIdentifiers.begin(), bundleIdentifiers.end(),
                       [&](const std::string& identifier) { return running.contains(identifier); });
}

CalendarMoment localCalendarMoment(Date date) {
    double seconds = std::floor(date.timeIntervalSince1970());
    // An empty moment makes isScheduleRuleActive false, so a date that cannot be converted never
    // opens a window. The bounds, roughly the years 5 to 9892, are tested before the cast to
    // time_t, which needs a finite value in range.
    if (!std::isfinite(seconds) || seconds < -6.2e10 || seconds > 2.5e11) return {};
    std::time_t time = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (localtime_r(&time, &local) == nullptr) return {};
    // tm_wday counts from 0 for Sunday while the weekday here counts from 1, so a Wednesday goes
    // from 3 to 4.
    return CalendarMoment{local.tm_hour, local.tm_min, local.tm_wday + 1};
}

bool isScheduleRuleActive(const ScheduleRuleConfig& config, const CalendarMoment& moment) {
    if (!moment.hour || !moment.minute || !moment.weekday) return false;
    auto day = weekdayFromRawValue(*moment.weekday);
    if (!day || !config.activeDays.contains(*day)) return false;
    // In 64 bits, so no stored hour or minute can overflow the minute count.
    const std::int64_t now = std::int64_t{*moment.hour} * 60 + *moment.minute;
    const std::int64_t start = std::int64_t{config.startHour} * 60 + config.startMinute;
    const std::int64_t end = std::int64_t{config.endHour} * 60 + config.endMinute;
    // An end before the start spans midnight: 22:00 to 06:00 is 1320 to 360, so 23:00 (1380) and
    // 05:00 (300) are inside and 06:00 is not. Both parts are tested against the current weekday,
    // so with Friday alone the window holds on Friday before 06:00 and from 22:00, but not on
    // Saturday morning.
    if (end < start) return now >= start || now < end;
    // The end minute is outside, and equal start and end times leave an empty window that never
    // holds.
    return start <= now && now < end;
}

// ---- Activity measurements ----

ActivitySampler::ActivitySampler(const Clock& clock, ByteTotalSource networkByteTotal, ByteTotalSource diskByteTotal)
    : clock_(clock), networkByteTotal_(std::move(networkByteTotal)), diskByteTotal_(std::move(diskByteTotal)) {}

std::int64_t ActivitySampler::sampleNetworkBytesPerSecond() { return sample(network_, networkByteTotal_); }

std::int64_t ActivitySampler::sampleDiskBytesPerSecond() { return sample(disk_, diskByteTotal_); }

// The rate is the growth of the total divided by the seconds since the previous reading: 1,000,000
// bytes and then 4,000,000 two seconds later give 1,500,000.
std::int64_t ActivitySampler::sample(Counter& counter, const ByteTotalSource& source) {
    std::optional<std::int64_t> total = source ? source() : std::nullopt;
    // Leaving before the counter is touched means the next successful reading is averaged over the
    // whole gap.
    if (!total) return 0;
    const Date now = clock_.now();
    const double elapsed = now.timeIntervalSince(counter.previousTime);
    std::int64_t rate = 0;
    // A previous total of 0 means there is no baseline yet; without this test the first reading
    // would count everything transferred so far as fresh activity. The elapsed test keeps out a
    // division by zero and a clock that went backwards.
    if (elapsed > 0 && counter.previousTotal > 0) {
        std::int64_t difference = 0;
        // When the difference does not fit in 64 bits it is taken in doubles, which loses the low
        // digits but keeps sign and size.
        double delta = __builtin_sub_overflow(*total, counter.previousTotal, &difference)
                           ? static_cast<double>(*total) - static_cast<double>(counter.previousTotal)
                           : static_cast<double>(difference);
        rate = truncatedRate(delta / elapsed);
    }
    // Taken whatever the rate, so a wrapped counter or a clock set back measures from here on.
    counter.previousTotal = *total;
    counter.previousTime = now;
    // A total that dropped, as after a counter reset, gives a negative rate and is reported as 0.
    return std::max<std::int64_t>(rate, 0);
}

std::optional<std::int64_t> blockStorageByteTotal(const platform::RegistryService& registry) {
    auto services = registry.copyMatchingServicesProperties("IOBlockStorageDriver");
    if (!services) return std::nullopt;
    std::int64_t total = 0;
    for (const auto& properties : *services) {
        // Drivers without usable statistics add nothing, so a search that finds none gives 0,
        // while only a failed search gives nullopt.
        if (!properties) continue;
        const JSONValue* statistics = properties->find("Statistics");
        if (statistics == nullptr || !statistics->isObject()) continue;
        for (const char* key : {"Bytes (Read)", "Bytes (Write)"}) {
            const JSONValue* counter = statistics->find(key);
            if (counter != nullptr && counter->isInteger()) total = saturatingAdd(total, counter->asInteger());
        }
    }
    return total;
}

// ---- Backup check ----

bool runBackupStatusCheck(const std::string& executable, double limitSeconds, const Clock& clock) {
    std::optional<ProcessLauncher> process;
    try {
        process.emplace(ProcessLauncher::launch(executable, {"status"}, ProcessLauncher::StandardOutput::pipe,
                                                ProcessLauncher::StandardError::discard));
    } catch (const std::exception&) {
        return false;
    }
    const double deadline = clock.continuousSeconds() + limitSeconds;
    while (process->isRunning() && clock.continuousSeconds() < deadline) {
        std::this_thread::sleep_for(std::chrono::duration<double>(kBackupStatusPollSeconds));
    }
    if (process->isRunning()) {
        // Ended for good and reaped, so a stubborn or slow tool leaves neither itself nor a
        // zombie behind.
        try {
            process->terminateAndReap();
        } catch (const std::system_error&) {
        }
        return false;
    }
    std::string output;
    try {
        // Whatever the pipe holds once the tool ended, bounded: a helper it left behind cannot
        // keep the check waiting or growing.
        output = process->readAvailableStandardOutput(kBackupStatusOutputLimit);
    } catch (const std::exception&) {
        output.clear();
    }
    // Output that is not valid UTF-8 is treated as empty, and the policy still receives the exit
    // status with it.
    if (!Unicode::isValidUTF8(output)) output.clear();
    auto termination = process->termination();
    if (!termination || termination->reason != ProcessTermination::Reason::exit) return false;
    return TimeMachineStatusPolicy::isBackupRunning(output, termination->status);
}

BackupStatusChecker::BackupStatusChecker(MainLoop& mainLoop, platform::BackupActivity& backups, double limitSeconds)
    : mainLoop_(mainLoop),
      backups_(backups),
      limitSeconds_(limitSeconds),
      queue_(std::make_unique<SerialQueue>("com.mervadon.zolvat.backup-status")) {}

// Queued jobs hold `this`, so the queue has to stop before any member goes away.
BackupStatusChecker::~BackupStatusChecker() { queue_->shutdown(); }

void BackupStatusChecker::isTimeMachineRunning(std::function<void(bool)> completion) {
    // The job takes a copy of the completion, so the original is still there for the fallback
    // below when the queue refuses the job.
    auto job = [this, completion]() mutable {
        bool running = backups_.isBackupRunning(limitSeconds_);
        mainLoop_.post([completion = std::move(completion), running] { completion(running); });
    };
    // A queue already shut down answers at once: the check counts as not running.
    if (!queue_->submit(job)) mainLoop_.post([completion] { completion(false); });
}

// ---- The evaluators over the running system ----

RuleConditionEvaluators::RuleConditionEvaluators(const platform::Workspace& workspace, const Clock& clock,
                                                 ActivitySampler sampler, BackupCheck backupCheck)
    : workspace_(workspace), clock_(clock), sampler_(std::move(sampler)), backupCheck_(std::move(backupCheck)) {}

bool RuleConditionEvaluators::isAppRuleSatisfied(const std::vector<std::string>& bundleIdentifiers) {
    if (bundleIdentifiers.empty()) return false;
    // The `zolvat::` prefix is needed: inside the class the member of the same name hides the free
    // function.
    return zolvat::isAppRuleSatisfied(bundleIdentifiers, workspace_.runningApplicationBundleIdentifiers());
}

bool RuleConditionEvaluators::isScheduleRuleActive(const ScheduleRuleConfig& config) {
    return zolvat::isScheduleRuleActive(config, localCalendarMoment(clock_.now()));
}

void RuleConditionEvaluators::sampleActivity(const std::vector<ActivityRuleConfig>& configs,
                                             std::function<void(ActivityRuleMetrics)> completion) {
    auto any = [&](bool ActivityRuleConfig::*watch) {
        return std::any_of(configs.begin(), configs.end(), [&](const ActivityRuleConfig& c) { return c.*watch; });
    };
    // A counter nobody watches is neither read nor moved forward, so once it is watched again its
    // first rate covers the time since its last reading.
    const std::int64_t network = any(&ActivityRuleConfig::monitorDownloads) ? sampler_.sampleNetworkBytesPerSecond() : 0;
    const std::int64_t disk = any(&ActivityRuleConfig::monitorDiskIO) ? sampler_.sampleDiskBytesPerSecond() : 0;
    // Without a backup check to wait for, the completion runs before this method returns, so
    // callers must be ready for both orders.
    if (!any(&ActivityRuleConfig::monitorTimeMachine) || !backupCheck_) {
        completion(ActivityRuleMetrics(network, disk, false));
        return;
    }
    // Both rates are already measured and captured by value, so the time the backup check takes
    // does not change them.
    backupCheck_([network, disk, completion = std::move(completion)](bool running) {
        completion(ActivityRuleMetrics(network, disk, running));
    });
}

}  // namespace zolvat
