/*
 * Checks the conditions that automation rules depend on: time windows, running applications,
 * network and disk rates, and a backup in progress. Schedule and application rules are mostly
 * plain functions given tables of inputs. Rates come from a sampler that remembers the last total
 * and time for each counter, so the order of samples and clock steps matters in those tests.
 * Backup checks run real scripts and processes, and the checker's answer arrives through a main
 * loop that the callback stops.
 */
#include "app/automation/RuleConditionEvaluators.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "base/MainLoop.hpp"
#include "base/ProcessLauncher.hpp"
#include "platform/linux/BackupProcesses.hpp"
#include "platform/RegistryService.hpp"
#include "platform/sim/SimulatedMac.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat {
namespace {

// A window whose end is before its start wraps past midnight, so 22:00 to 06:00 holds from 22:00
// on or before 06:00. The weekday tested is that of the moment itself: Monday 02:00 holds,
// although that night began on Sunday, and Tuesday 02:00 does not.
TEST(ScheduleRuleTests, WindowsHoldFromTheirStartUpToTheirEndOnTheActiveDays) {
    constexpr int sunday = 1, monday = 2, tuesday = 3;
    ScheduleRuleConfig overnight{22, 0, 6, 0, {Weekday::monday}};
    ScheduleRuleConfig office{9, 0, 17, 0, {Weekday::monday}};
    // Equal start and end make an empty window, not a full day.
    ScheduleRuleConfig empty{9, 0, 9, 0, {Weekday::monday}};
    ScheduleRuleConfig noDays{0, 0, 23, 59, {}};
    // Two billion fits in an int, but multiplied by 60 to get minutes it is 120 billion, far
    // beyond 32 bits.
    ScheduleRuleConfig huge{0, 0, 2'000'000'000, 2'000'000'000, {Weekday::monday}};
    struct Case {
        const char* what;
        // Held by reference, so the configurations above must outlive the table.
        const ScheduleRuleConfig& config;
        CalendarMoment moment;
        bool holds;
    } cases[] = {
        {"overnight, Monday evening", overnight, {23, 0, monday}, true},
        {"overnight, Tuesday early: the day tested is today", overnight, {2, 0, tuesday}, false},
        {"overnight, Monday early", overnight, {2, 0, monday}, true},
        {"overnight, end excluded", overnight, {6, 0, monday}, false},
        {"overnight, Sunday", overnight, {23, 0, sunday}, false},
        {"office start", office, {9, 0, monday}, true},
        {"office last minute", office, {16, 59, monday}, true},
        {"office end", office, {17, 0, monday}, false},
        {"office before", office, {8, 59, monday}, false},
        {"equal start and end", empty, {9, 0, monday}, false},
        {"no active days", noDays, {12, 0, monday}, false},
        {"missing hour", office, {std::nullopt, 0, monday}, false},
        {"weekday outside 1...7", office, {10, 0, 0}, false},
        {"hours beyond the clock do not overflow", huge, {10, 0, monday}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(isScheduleRuleActive(c.config, c.moment), c.holds);
    }
}

TEST(ScheduleRuleTests, TheLocalCalendarNamesTheWeekdayFromSunday) {
    // 2001-01-01 was a Monday; noon UTC is a Monday in every time zone from -11 to +11.
    CalendarMoment moment = localCalendarMoment(Date(12 * 3600));
    EXPECT_EQ(moment.weekday, 2);
    // Only the presence of the optionals is checked, since their values depend on the local time
    // zone. An hour of 0 would still pass.
    EXPECT_TRUE(moment.hour && moment.minute);
}

// One match among the listed identifiers is enough. Identifiers are compared as they stand,
// without trimming or case folding, and an empty list never holds.
TEST(AppRuleTests, HoldsOnlyForAnExactlyMatchingRunningApplication) {
    std::vector<std::string> running{"com.example.Render", "com.example.Mail"};
    EXPECT_TRUE(isAppRuleSatisfied({"com.other", "com.example.Mail"}, running));
    EXPECT_FALSE(isAppRuleSatisfied({"com.example.mail"}, running));  // letter case differs
    EXPECT_FALSE(isAppRuleSatisfied({" com.example.Mail"}, running));
    EXPECT_FALSE(isAppRuleSatisfied({}, running));

    platform::SimulatedMac mac;
    ManualClock clock;
    RuleConditionEvaluators evaluators(mac.workspace(), clock, ActivitySampler(clock, {}, {}), {});
    EXPECT_FALSE(evaluators.isAppRuleSatisfied({"com.example.Render"}));
    // Set after the evaluators were built, which shows that the running applications are looked up
    // at each question.
    mac.setRunningApplicationBundleIdentifiers(running);
    EXPECT_TRUE(evaluators.isAppRuleSatisfied({"com.example.Render"}));
}

// The readers return whatever total the test has set at that moment and count their calls; nullopt
// plays an unreadable counter. They capture the fixture, so they keep working after the sampler is
// moved elsewhere.
class ActivitySamplerTests : public ::testing::Test {
protected:
    ManualClock clock;
    std::optional<std::int64_t> networkTotal;
    std::optional<std::int64_t> diskTotal;
    int networkReads = 0;
    int diskReads = 0;
    ActivitySampler sampler{clock,
                            [this] {
                                ++networkReads;
                                return networkTotal;
                            },
                            [this] {
                                ++diskReads;
                                return diskTotal;
                            }};
};

TEST_F(ActivitySamplerTests, RatesAreMeasuredBetweenSamplesAndNeverNegative) {
    networkTotal = 1'000'000;
    EXPECT_EQ(sampler.sampleNetworkBytesPerSecond(), 0);  // the first sample only records
    clock.advance(10);
    networkTotal = 6'000'000;
    // 5,000,000 bytes more in 10 seconds.
    EXPECT_EQ(sampler.sampleNetworkBytesPerSecond(), 500'000);

    // A wrapped counter: 0, and the next rate is measured from the wrapped value.
    clock.advance(10);
    networkTotal = 1'000;
    EXPECT_EQ(sampler.sampleNetworkBytesPerSecond(), 0);
    clock.advance(4);
    networkTotal = 1'010;
    EXPECT_EQ(sampler.sampleNetworkBytesPerSecond(), 2);  // 2.5 truncated

    // An unreadable list leaves the state alone: the next rate spans the gap.
    networkTotal = std::nullopt;
    clock.advance(5);
    EXPECT_EQ(sampler.sampleNetworkBytesPerSecond(), 0);
    networkTotal = 1'110;
    clock.advance(5);
    // 1,110 - 1,010 is 100 bytes over both 5 second steps, so 10. Had the failed read moved the
    // stored time, the result would be 20.
    EXPECT_EQ(sampler.sampleNetworkBytesPerSecond(), 10);

    // A clock set back: rate 0, and the new time and total are taken.
    clock.setNow(clock.now() - 60);
    networkTotal = 9'999'999;
    EXPECT_EQ(sampler.sampleNetworkBytesPerSecond(), 0);
    clock.advance(1);
    networkTotal = 10'000'099;
    EXPECT_EQ(sampler.sampleNetworkBytesPerSecond(), 100);

    // The disk counter keeps its own state, and extreme totals cannot overflow.
    diskTotal = 1;
    EXPECT_EQ(sampler.sampleDiskBytesPerSecond(), 0);
    clock.advance(1);
    // The difference is close to 9.22e18. As a double it rounds up to 2^63, one more than a signed
    // 64-bit integer can hold, so turning the rate back into an integer needs a limit.
    diskTotal = std::numeric_limits<std::int64_t>::max();
    EXPECT_GT(sampler.sampleDiskBytesPerSecond(), 9'000'000'000'000'000'000);
}

TEST_F(ActivitySamplerTests, OneSampleTakesOnlyWhatTheRulesWatch) {
    platform::SimulatedMac mac;
    networkTotal = 100;
    diskTotal = 100;
    int backupChecks = 0;
    // The backup check completes at once, so each result is set by the time sampleActivity
    // returns.
    RuleConditionEvaluators evaluators(mac.workspace(), clock, std::move(sampler),
                                       [&](std::function<void(bool)> completion) {
                                           ++backupChecks;
                                           completion(true);
                                       });
    std::optional<ActivityRuleMetrics> result;
    auto record = [&](ActivityRuleMetrics metrics) { result = metrics; };

    // The three flags select network, backup and disk, in that order.
    ActivityRuleConfig downloads{true, false, false, 10, 0};
    ActivityRuleConfig backups{false, true, false, 0, 0};
    evaluators.sampleActivity({downloads, backups}, record);
    EXPECT_EQ(networkReads, 1);
    EXPECT_EQ(diskReads, 0);
    EXPECT_EQ(backupChecks, 1);
    EXPECT_EQ(result, ActivityRuleMetrics(0, 0, true));

    ActivityRuleConfig nothing{};
    // Cleared so that the result of the previous sample cannot satisfy the next check.
    result.reset();
    evaluators.sampleActivity({nothing}, record);
    // Still one network read and one backup check from before. A rule that watches nothing reads
    // nothing, yet the completion is called with zeros.
    EXPECT_EQ(networkReads + diskReads + backupChecks, 2);
    EXPECT_EQ(result, ActivityRuleMetrics(0, 0, false));

    ActivityRuleConfig disk{false, false, true, 0, 0};
    clock.advance(2);
    diskTotal = 300;
    evaluators.sampleActivity({disk}, record);
    EXPECT_EQ(result, ActivityRuleMetrics(0, 0, false));  // the disk's first sample
    clock.advance(2);
    diskTotal = 500;
    evaluators.sampleActivity({disk}, record);
    // 500 - 300 is 200 bytes in 2 seconds.
    EXPECT_EQ(result, ActivityRuleMetrics(0, 100, false));
}

// The outer optional tells whether the search worked, the inner one whether a single service's
// properties could be read. Asking for another service class looks like a failed search, so a
// wrong class name would show up in the test.
class FakeRegistry final : public platform::RegistryService {
public:
    std::optional<std::vector<std::optional<JSONValue>>> services;
    std::optional<JSONValue> copyProperty(std::string_view, std::string_view) const override { return std::nullopt; }
    std::optional<std::vector<std::optional<JSONValue>>> copyMatchingServicesProperties(
        std::string_view serviceClass) const override {
        return serviceClass == "IOBlockStorageDriver" ? services : std::nullopt;
    }
};

TEST(BlockStorageTests, SumsTheReadAndWriteCountersOfEveryDriver) {
    FakeRegistry registry;
    EXPECT_EQ(blockStorageByteTotal(registry), std::nullopt);  // the search failed

    auto statistics = [](JSONValue read, JSONValue write) {
        return JSONValue(JSONObject{{"Statistics", JSONObject{{"Bytes (Read)", read}, {"Bytes (Write)", write}}}});
    };
    registry.services = std::vector<std::optional<JSONValue>>{
        statistics(1000, 500),
        std::nullopt,                                // properties unreadable
        JSONValue(JSONObject{{"Statistics", "n/a"}}),  // not a dictionary
        statistics(2.5, "7"),                        // counters of another type
        statistics(40, JSONValue(std::numeric_limits<std::uint64_t>::max())),
    };
    // 1000 + 500 + 40. An unusable entry is skipped without spoiling the sum, and each counter is
    // judged alone: the last driver's write count does not fit a signed 64-bit integer, but its
    // read count of 40 is kept.
    EXPECT_EQ(blockStorageByteTotal(registry), 1540);

    registry.services->clear();
    // No drivers found is a valid total of 0, unlike a failed search, which gives no total.
    EXPECT_EQ(blockStorageByteTotal(registry), 0);
}

class BackupStatusTests : public ::testing::Test {
protected:
    testing::TemporaryDirectory folder;

    // Replaces the script at the same path on each call, so only the latest one exists. The stream
    // is a temporary, closed at the end of its statement, so the file is complete before it is
    // run.
    std::string tool(const std::string& body) {
        auto path = folder.path() / "tmutil";
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        ::chmod(path.c_str(), 0700);
        return path.string();
    }
};

TEST_F(BackupStatusTests, AsksThePolicyOfTheToolsOutputAndStatus) {
    auto& clock = SystemClock::shared();
    // A backup counts as running only when standard output says so and the tool exits by itself
    // with status 0. Printing the right line is not enough if the tool then fails or dies from a
    // signal.
    struct Case {
        const char* body;
        bool running;
    } cases[] = {
        {R"(echo "Backup session status:"; echo "{"; echo "    Running = 1;"; echo "}")", true},
        {R"(echo "    Running = 1;"; exit 1)", false},
        {R"(echo "    Running = 0;")", false},
        {R"(echo "    Running = 1;" >&2)", false},  // error text is not read
        {R"(printf '\377\376 Running = 1;\n')", false},  // not UTF-8: empty text
        {R"(echo "    Running = 1;"; kill -TERM $$)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(runBackupStatusCheck(tool(c.body), 3, clock), c.running);
    }
    // A tool that cannot be started answers false.
    EXPECT_FALSE(runBackupStatusCheck((folder.path() / "missing").string(), 3, clock));
}

TEST_F(BackupStatusTests, AToolThatOutlivesItsLimitIsEndedReapedAndCountsAsNotRunning) {
    const auto pidFile = folder.path() / "tool.pid";
    // The second pass ignores SIGTERM. An ignored signal stays ignored across exec, so the sleep
    // inherits this and takes a stronger signal to end.
    for (const char* ignoring : {"", "trap '' TERM; "}) {
        SCOPED_TRACE(ignoring);
        std::filesystem::remove(pidFile);
        // exec puts sleep in the shell's place under the same process id, so the id written to the
        // file is that of the process being timed out. The "Running = 1" line is printed before
        // the wait and must not count.
        auto path = tool(std::string(ignoring) + "echo $$ > '" + pidFile.string() +
                         R"('; echo "    Running = 1;"; exec sleep 20)");
        auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(runBackupStatusCheck(path, 0.5, SystemClock::shared()));
        // Well below the 20 second sleep, so passing means that the tool was ended and not waited
        // for.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        // Reaped: neither running nor left a zombie.
        const int pid = std::stoi(testing::readTextFile(pidFile));
        // A zombie keeps its /proc entry until its parent reaps it, so a missing entry rules out
        // both cases.
        EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid)));
    }

    // The checker answers on the main loop, once.
    MainLoop loop;
    TimeMachineBackupActivity backups(SystemClock::shared(), tool(R"(echo "Running = 1;")"));
    BackupStatusChecker checker(loop, backups);
    int answers = 0;
    checker.isTimeMachineRunning([&](bool running) {
        ++answers;
        EXPECT_TRUE(running);
        loop.stop();
    });
    loop.run();
    EXPECT_EQ(answers, 1);
}

TEST_F(BackupStatusTests, ARunningBackupProgramMakesABackupRuleHold) {
    // A real process whose program is named like a backup program: a copy of sleep named restic.
    const auto restic = folder.path() / "restic";
    std::filesystem::copy_file("/usr/bin/sleep", restic);
    // Thirty seconds keeps the process alive while the check looks for it.
    ProcessLauncher backup = ProcessLauncher::launch(restic.string(), {"30"});

    MainLoop loop;
    platform::BackupProcesses backups(SystemClock::shared());
    BackupStatusChecker checker(loop, backups);
    platform::SimulatedMac mac;
    RuleConditionEvaluators evaluators(mac.workspace(), SystemClock::shared(),
                                       ActivitySampler(SystemClock::shared(), {}, {}),
                                       [&](std::function<void(bool)> completion) {
                                           checker.isTimeMachineRunning(std::move(completion));
                                       });
    const ActivityRuleConfig watchesBackups{false, true, false, 0, 0};
    std::optional<ActivityRuleMetrics> sample;
    evaluators.sampleActivity({watchesBackups}, [&](ActivityRuleMetrics metrics) {
        sample = metrics;
        loop.stop();
    });
    loop.run();
    // Ended before the assertions, because a failing ASSERT leaves the test at once and would skip
    // this step.
    backup.terminateAndReap();
    ASSERT_TRUE(sample);
    EXPECT_EQ(*sample, ActivityRuleMetrics(0, 0, true));
    EXPECT_TRUE(ActivityRuleMetricsPolicy::isActive(false, 0, false, 0, true, *sample));
}

}  // namespace
}  // namespace zolvat
