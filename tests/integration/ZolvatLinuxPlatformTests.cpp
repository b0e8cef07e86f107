// The real Zolvat on the real Linux platform, over private buses where dbusmock plays logind,
// UPower and the desktop's notification server: an automation mission holds logind's lid lock,
// rides through a closed lid and ends at the battery floor, also while the keyring waits for an
// unlock nobody gives; a lid closed with no mission running starts one without a moment in which
// logind could act on the lid; while the user's session is switched away the lid is logind's.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>

#include "app/AppState.hpp"
#include "app/automation/RuleConditionEvaluators.hpp"
#include "app/monitors/SleepEngine.hpp"
#include "app/sentinel/PendingSystemActionHandoff.hpp"
#include "base/Clock.hpp"
#include "app/intents/QueryIntents.hpp"
#include "base/UserDefaults.hpp"
#include "core/brightness/DDCCIBrightnessRecoveryStore.hpp"
#include "core/missions/MissionArchiveStore.hpp"
#include "core/records/AutomationRule.hpp"
#include "core/records/LidHook.hpp"
#include "core/records/VersionedCodableFileStore.hpp"
#include "platform/linux/LinuxWording.hpp"
#include "tests/core/brightness/DDCCIBrightnessTestFixtures.hpp"
#include "tests/core/sentinel/SentinelFixtures.hpp"
#include "tests/integration/IntegrationFixtures.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/PrivateMessageBus.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/UnansweredSecretPrompt.hpp"
#include "tests/support/WaitUntil.hpp"

namespace zolvat {
namespace {

namespace fs = std::filesystem;
using testing::Inhibitor;
using testing::waitUntil;

constexpr const char* kBattery = "/org/freedesktop/UPower/devices/BAT0";

// A daily window from an hour ago to an hour ahead, every day: the rule holds all through the test.
AutomationRule overnightRuleHoldingNow() {
    CalendarMoment now = localCalendarMoment(SystemClock::shared().now());
    int minute = now.hour.value() * 60 + now.minute.value();
    int start = (minute + 23 * 60) % (24 * 60);
    int end = (minute + 60) % (24 * 60);
    ScheduleRuleConfig schedule{start / 60, start % 60, end / 60, end % 60, {kAllWeekdays.begin(), kAllWeekdays.end()}};
    return AutomationRule{UUID::random(), "Overnight render", RuleType::schedule, true, RuleConfiguration{schedule}};
}

class ZolvatLinuxPlatformTests : public ::testing::Test {
protected:
    ZolvatLinuxPlatformTests() {
        logind.mock("AddProperty", {"org.freedesktop.login1.Manager", "LidClosed", "<false>"});
        upower.mock("AddDischargingBattery", {"BAT0", "Internal", "80.0", "14400"});
        fs::create_directories(data);
        fs::permissions(data, fs::perms::owner_all, fs::perm_options::replace);
        VersionedCodableFileStore<std::vector<AutomationRule>>(data / "Zolvat" / "Preferences" / "automation-rules.json")
            .save({overnightRuleHoldingNow()});
        // The battery is read every 30 seconds under this profile.
        UserDefaults(home / "config" / "zolvat" / "defaults.json").set("energyProfile", "performance");
    }

    // logind's locks in a fixed order.
    std::vector<Inhibitor> inhibitors() const {
        auto listed = testing::listedInhibitors(logind);
        std::sort(listed.begin(), listed.end());
        return listed;
    }
    // The real platform over the test's buses and folders.
    std::map<std::string, std::string> environment() const {
        return testing::realPlatformEnvironment(home.path(), data, systemBus.address(), sessionBus.address());
    }
    // The application replaces the archive whole while this reads it: a read that found the file
    // replaced between its check and its opening is read again.
    MissionRuntime missions() const {
        const MissionArchiveStore store(data / "Zolvat" / "mission-runtime.json");
        for (int attempt = 1;; ++attempt) {
            try {
                return store.load();
            } catch (const MissionArchiveStoreError& error) {
                if (error.kind() != MissionArchiveStoreError::Case::invalidArchiveFile || attempt == 100) throw;
            }
        }
    }
    std::optional<Mission> activeMission() const {
        const MissionRuntime runtime = missions();
        const Mission* mission = runtime.activeMission();
        return mission ? std::optional(*mission) : std::nullopt;
    }
    // A hook program in the user's hooks folder that leaves a mark in the home folder when it
    // runs; the mark's path.
    fs::path writeMarkingHookProgram(const std::string& name) const {
        const fs::path hooks = home / "config" / "zolvat" / "hooks";
        const fs::path mark = home / (name + ".mark");
        fs::create_directories(hooks);
        fs::permissions(hooks, fs::perms::owner_all, fs::perm_options::replace);
        testing::writeTextFile(hooks / name, "#!/bin/sh\ndate +%s > \"" + mark.string() + "\"\n");
        fs::permissions(hooks / name, fs::perms::owner_all, fs::perm_options::replace);
        return mark;
    }
    void saveHooks(const std::vector<LidHook>& hooks) const {
        VersionedCodableFileStore<std::vector<LidHook>>(data / "Zolvat" / "Preferences" / AppState::kHooksFileName)
            .save(hooks);
    }

    testing::TemporaryDirectory home{"zolvat-home"};
    const fs::path data = home / "data";
    testing::PrivateMessageBus systemBus;
    testing::PrivateMessageBus sessionBus;
    testing::DBusMockService logind{systemBus, testing::DBusMockService::logind};
    testing::DBusMockService upower{systemBus, testing::DBusMockService::upower, R"({"OnBattery": true})"};
    testing::DBusMockService notifications{sessionBus, testing::DBusMockService::notificationDaemon};
};

const Inhibitor kDelayLock{"sleep:shutdown", "Zolvat", "Recording sleep and shutdown before they happen", "delay"};
const Inhibitor kLidRuleLock{"handle-lid-switch", "Zolvat", "A lid rule decides what closing the lid does", "block"};
// The mission lock's reason is shown to the person, in this computer's wording.
const Inhibitor kMissionLock{"sleep:handle-lid-switch", "Zolvat", platform::linuxWording().at(SleepEngine::kSystemSleepName),
                             "block"};

// The program reads the kernel's lid button before logind, so on a machine with one the lid
// closed through the mocked logind is never seen.
bool machineReadsItsOwnLid() {
    std::error_code error;
    for (const auto& button : fs::directory_iterator("/proc/acpi/button/lid", error)) {
        if (fs::exists(button.path() / "state")) return true;
    }
    return false;
}
constexpr const char* kOwnLidAnswers = "this machine's own lid button answers before logind";

// Whether logind's locks hold `lock`.
bool holds(const std::vector<Inhibitor>& locks, const Inhibitor& lock) {
    return std::find(locks.begin(), locks.end(), lock) != locks.end();
}

TEST_F(ZolvatLinuxPlatformTests, ALidCloseRunsTheUsersHookProgramOfThatName) {
    if (machineReadsItsOwnLid()) GTEST_SKIP() << kOwnLidAnswers;
    const fs::path mark = writeMarkingHookProgram("note-close");
    saveHooks({LidHook{UUID::random(), "Note the close", LidEvent::lidClose,
                       HookAction{HookAction::Shortcut{" note-close\n"}}, true}});
    testing::ChildProcess application(testing::bundledApplication(), {}, environment());
    // The lid is held for the lid rule once the application has read it.
    ASSERT_TRUE(waitUntil([&] { return holds(inhibitors(), kLidRuleLock); })) << application.finish().error;
    EXPECT_FALSE(fs::exists(mark));

    logind.call("org.freedesktop.DBus.Properties.Set", {"org.freedesktop.login1.Manager", "LidClosed", "<true>"});
    EXPECT_TRUE(waitUntil([&] { return fs::exists(mark); }));

    ASSERT_EQ(::kill(application.pid(), SIGTERM), 0);
    auto ended = application.finish();
    EXPECT_EQ(ended.exitStatus, 0) << ended.error;
}

TEST_F(ZolvatLinuxPlatformTests, AnAutomationMissionHoldsTheLidLockThroughAClosedLidUntilTheBatteryFloor) {
    if (machineReadsItsOwnLid()) GTEST_SKIP() << kOwnLidAnswers;
    testing::ChildProcess application(testing::bundledApplication(), {}, environment());

    // The rule starts a mission, and the mission holds logind's lock on sleep and the lid switch,
    // beside the lid rule's own and the lock that has logind wait for the sleep notices.
    const std::vector<Inhibitor> lidLock{kLidRuleLock, kMissionLock, kDelayLock};
    ASSERT_TRUE(waitUntil([&] { return inhibitors() == lidLock; })) << application.finish().error;
    std::optional<Mission> mission;
    ASSERT_TRUE(waitUntil([&] { return (mission = activeMission()).has_value(); }));
    EXPECT_EQ(mission->origin, MissionOrigin::automation);
    EXPECT_EQ(mission->leaseMode, MissionLeaseMode::fixed);

    // The controller hears the lid close: it asks for a mission until stopped, which the running
    // one becomes, under the lock it already holds.
    logind.call("org.freedesktop.DBus.Properties.Set", {"org.freedesktop.login1.Manager", "LidClosed", "<true>"});
    ASSERT_TRUE(waitUntil([&] {
        auto running = activeMission();
        return running && running->leaseMode == MissionLeaseMode::rollingUntilStopped;
    }));
    EXPECT_EQ(activeMission()->id, mission->id);
    EXPECT_EQ(inhibitors(), lidLock);

    // From here logind refuses new locks, so the rule, which still holds, cannot take one for a
    // mission of its own: whatever lock is listed is one the aborted mission left behind.
    logind.mock("AddMethod", {"org.freedesktop.login1.Manager", "Inhibit", "ssss", "h",
                              "raise dbus.exceptions.DBusException('refused', name='org.freedesktop.DBus.Error.AccessDenied')"});
    upower.mock("SetDeviceProperties", {kBattery, "{'Percentage': <5.0>}"});
    ASSERT_TRUE(waitUntil([&] {
        const MissionRuntime runtime = missions();
        const auto& receipts = runtime.receipts();
        return std::any_of(receipts.begin(), receipts.end(), [&](const MissionReceipt& receipt) {
            return receipt.missionID == mission->id && receipt.outcome == MissionOutcome::aborted &&
                   receipt.reason == "lowBattery";
        });
    }, std::chrono::seconds(180))) << testing::readTextFile(data / "Zolvat" / "mission-runtime.json");
    // With the mission gone and the lid closed, logind has the lid again.
    EXPECT_TRUE(waitUntil([&] { return inhibitors() == std::vector<Inhibitor>{kDelayLock}; }));
    // The battery monitor's warning reached the desktop's notification server.
    EXPECT_NE(notifications.mock("GetMethodCalls", {"Notify"}).find("Battery at 5%."), std::string::npos);

    ASSERT_EQ(::kill(application.pid(), SIGTERM), 0);
    auto ended = application.finish();
    EXPECT_EQ(ended.exitStatus, 0) << ended.error;
}

// A DDC/CI recovery journal left by a crash makes the start read its key, and the keyring asks to
// be unlocked first, in a prompt nobody answers. The read waits in it while the rule's mission
// ends at the battery floor and lets go of logind's lock, intents are answered, and SIGTERM ends
// the application.
TEST_F(ZolvatLinuxPlatformTests, AKeyringWaitingToBeUnlockedHoldsNeitherTheBatteryFloorNorIntentsNorTheEnd) {
    const DDCCIBrightnessRecoveryProvisioner recovery{data, {DDCCIBrightnessRecoveryProvisioner::defaultComponent}, ::getuid(),
                                                      ::getgid()};
    const DDCCIBrightnessRecoveryStore journal{recovery.provision(), DDCCIBrightnessRecoveryStore::defaultFileName, ::getuid(),
                                               ::getgid()};
    const Date now = SystemClock::shared().now();
    journal.write(testing::ddcJournal({testing::ddcEntry('a', 30, 70, 100, now - 60)}, "boot-1", now - 10), std::nullopt, now);
    testing::SecretServiceWithUnansweredPrompt keyring(sessionBus,
                                                       testing::SecretServiceWithUnansweredPrompt::Asks::toUnlockTheItem);

    testing::ChildProcess application(testing::bundledApplication(), {}, environment());
    ASSERT_TRUE(waitUntil([&] { return keyring.promptCalled("Prompt"); })) << application.finish().error;
    std::optional<Mission> mission;
    ASSERT_TRUE(waitUntil([&] { return (mission = activeMission()).has_value(); }));
    ASSERT_TRUE(waitUntil([&] { return holds(inhibitors(), kMissionLock); }));

    upower.mock("SetDeviceProperties", {kBattery, "{'Percentage': <5.0>}"});
    ASSERT_TRUE(waitUntil([&] { return !holds(inhibitors(), kMissionLock); }, std::chrono::seconds(180)));
    // The lock goes before the runtime's store is written: wait for the receipt on disk.
    EXPECT_TRUE(waitUntil([&] {
        const MissionRuntime ended = missions();
        return !ended.activeMission() &&
               std::any_of(ended.receipts().begin(), ended.receipts().end(), [&](const MissionReceipt& receipt) {
                   return receipt.missionID == mission->id && receipt.reason == "lowBattery";
               });
    })) << testing::readTextFile(data / "Zolvat" / "mission-runtime.json");

    auto answered = testing::ChildProcess(testing::bundledIntentTool(), {"run", GetClamshellStatus::kTitle}, environment()).finish();
    EXPECT_EQ(answered.exitStatus, 0) << answered.error;
    EXPECT_NE(answered.output.find("No mission is active."), std::string::npos) << answered.output;
    EXPECT_FALSE(keyring.promptCalled("Dismiss"));

    ASSERT_EQ(::kill(application.pid(), SIGTERM), 0);
    auto quit = application.finish();
    EXPECT_EQ(quit.exitStatus, 0) << quit.error;
    // The evidence stays for the next start.
    EXPECT_TRUE(journal.load(SystemClock::shared().now()));
}

TEST_F(ZolvatLinuxPlatformTests, ALidClosedWithNoMissionStartsOneWithoutAMomentWithoutTheLidLock) {
    if (machineReadsItsOwnLid()) GTEST_SKIP() << kOwnLidAnswers;
    // No rule this time: only the lid rule ("Automatically activate when lid closes", on by default).
    fs::remove(data / "Zolvat" / "Preferences" / "automation-rules.json");
    testing::ChildProcess application(testing::bundledApplication(), {}, environment());
    ASSERT_TRUE(waitUntil([&] { return inhibitors() == std::vector<Inhibitor>{kLidRuleLock, kDelayLock}; }))
        << application.finish().error;
    ASSERT_FALSE(activeMission());

    logind.call("org.freedesktop.DBus.Properties.Set", {"org.freedesktop.login1.Manager", "LidClosed", "<true>"});
    // Every look at logind from the close on finds the lid held, until the mission holds it too.
    bool lidAlwaysHeld = true;
    ASSERT_TRUE(waitUntil([&] {
        auto held = inhibitors();
        lidAlwaysHeld = lidAlwaysHeld && std::any_of(held.begin(), held.end(), [](const Inhibitor& lock) {
                            return lock[0].find("handle-lid-switch") != std::string::npos && lock[3] == "block";
                        });
        return held == std::vector<Inhibitor>{kLidRuleLock, kMissionLock, kDelayLock};
    }));
    EXPECT_TRUE(lidAlwaysHeld);
    // The archive is written after the lock is taken.
    std::optional<Mission> mission;
    ASSERT_TRUE(waitUntil([&] { return (mission = activeMission()).has_value(); }));
    EXPECT_EQ(mission->origin, MissionOrigin::system);

    ASSERT_EQ(::kill(application.pid(), SIGTERM), 0);
    auto ended = application.finish();
    EXPECT_EQ(ended.exitStatus, 0) << ended.error;
}

// Under the battery floor a start is refused and a closed lid holds nothing; the moment UPower says
// the adapter is connected, the closed lid's mission takes the machine and a start is accepted, well
// before the next reading of the battery (30 seconds under this profile).
TEST_F(ZolvatLinuxPlatformTests, PluggingInUnderTheBatteryFloorLetsTheClosedLidAndAStartHoldAtOnce) {
    if (machineReadsItsOwnLid()) GTEST_SKIP() << kOwnLidAnswers;
    fs::remove(data / "Zolvat" / "Preferences" / "automation-rules.json");
    upower.mock("SetDeviceProperties", {kBattery, "{'Percentage': <5.0>}"});
    testing::ChildProcess application(testing::bundledApplication(), {}, environment());
    ASSERT_TRUE(waitUntil([&] { return inhibitors() == std::vector<Inhibitor>{kLidRuleLock, kDelayLock}; }))
        << application.finish().error;
    auto start = [&] {
        return testing::ChildProcess(testing::bundledIntentTool(), {"run", "Start Zolvat Mission", "durationMinutes=0"},
                                     environment())
            .finish();
    };
    const auto refused = start();
    EXPECT_EQ(refused.exitStatus, 1);
    EXPECT_NE(refused.error.find("Connect the power adapter"), std::string::npos) << refused.error;

    // The closed lid's start is refused too, and the lid is left to logind.
    logind.call("org.freedesktop.DBus.Properties.Set", {"org.freedesktop.login1.Manager", "LidClosed", "<true>"});
    ASSERT_TRUE(waitUntil([&] { return inhibitors() == std::vector<Inhibitor>{kDelayLock}; }));
    EXPECT_FALSE(activeMission());

    const auto plugged = std::chrono::steady_clock::now();
    upower.call("org.freedesktop.DBus.Properties.Set", {"org.freedesktop.UPower", "OnBattery", "<false>"});
    upower.mock("SetDeviceProperties", {kBattery, "{'State': <uint32 1>}"});
    ASSERT_TRUE(waitUntil([&] { return holds(inhibitors(), kMissionLock); }));
    EXPECT_LT(std::chrono::steady_clock::now() - plugged, std::chrono::seconds(3));
    std::optional<Mission> mission;
    ASSERT_TRUE(waitUntil([&] { return (mission = activeMission()).has_value(); }));
    EXPECT_EQ(mission->origin, MissionOrigin::system);
    const auto accepted = start();
    EXPECT_EQ(accepted.exitStatus, 0) << accepted.error;

    ASSERT_EQ(::kill(application.pid(), SIGTERM), 0);
    EXPECT_EQ(application.finish().exitStatus, 0);
}

// The lid belongs to the user at the machine: while this user's session is switched away (from the
// start, or from the moment it resigns) the lid rule holds no lock and a closed lid starts no
// mission, and none of the user's lid hooks runs; the session becoming active again takes the lock
// back, and the lid's next change runs its hooks.
TEST_F(ZolvatLinuxPlatformTests, WhileTheSessionIsInactiveTheLidIsLogindsAndStartsNoMission) {
    if (machineReadsItsOwnLid()) GTEST_SKIP() << kOwnLidAnswers;
    constexpr const char* kSession = "/org/freedesktop/login1/session/auto";
    const auto setSessionActive = [&](bool active) {
        logind.mock("UpdateProperties",
                    {"org.freedesktop.login1.Session", active ? "{'Active': <true>}" : "{'Active': <false>}"}, kSession);
    };
    const auto setLidClosed = [&](bool closed) {
        logind.call("org.freedesktop.DBus.Properties.Set",
                    {"org.freedesktop.login1.Manager", "LidClosed", closed ? "<true>" : "<false>"});
    };
    fs::remove(data / "Zolvat" / "Preferences" / "automation-rules.json");
    const fs::path closedMark = writeMarkingHookProgram("note-close");
    const fs::path openedMark = writeMarkingHookProgram("note-open");
    saveHooks({LidHook{UUID::random(), "Note the close", LidEvent::lidClose, HookAction{HookAction::Shortcut{"note-close"}},
                       true},
               LidHook{UUID::random(), "Note the open", LidEvent::lidOpen, HookAction{HookAction::Shortcut{"note-open"}},
                       true}});

    // logind resolves "auto" to the caller's session; the mock knows it by that name.
    logind.mock("AddSession", {"auto", "seat0", "1000", "user", "true"});
    for (bool startsActive : {true, false}) {
        SCOPED_TRACE(startsActive ? "resigns while running" : "inactive from the start");
        fs::remove(closedMark);
        fs::remove(openedMark);
        if (!startsActive) setSessionActive(false);
        testing::ChildProcess application(testing::bundledApplication(), {}, environment());
        ASSERT_TRUE(waitUntil([&] { return holds(inhibitors(), kDelayLock); })) << application.finish().error;
        if (startsActive) {
            ASSERT_TRUE(waitUntil([&] { return holds(inhibitors(), kLidRuleLock); }));
            setSessionActive(false);
        }
        ASSERT_TRUE(waitUntil([&] { return inhibitors() == std::vector<Inhibitor>{kDelayLock}; }));
        // Answered once the program has read the lid, so the close below is one it sees.
        auto status = testing::ChildProcess(testing::bundledIntentTool(), {"run", GetClamshellStatus::kTitle},
                                            environment()).finish();
        EXPECT_NE(status.output.find("No mission is active"), std::string::npos) << status.output << status.error;

        // logind tells the close before the session's return, so the program sees the close while
        // switched away; the open after it runs its hook, by when a mission would hold its lock.
        setLidClosed(true);
        setSessionActive(true);
        setLidClosed(false);
        ASSERT_TRUE(waitUntil([&] { return fs::exists(openedMark); }));
        EXPECT_FALSE(fs::exists(closedMark));
        EXPECT_FALSE(activeMission());
        EXPECT_TRUE(waitUntil([&] { return inhibitors() == std::vector<Inhibitor>{kLidRuleLock, kDelayLock}; }));

        ASSERT_EQ(::kill(application.pid(), SIGTERM), 0);
        auto ended = application.finish();
        EXPECT_EQ(ended.exitStatus, 0) << ended.error;
        ASSERT_TRUE(waitUntil([&] { return inhibitors().empty(); }));
    }
}

// The end of the user's session, closed at a logout or removed, quits the program as SIGTERM does:
// the rule's mission lets go of its lock with every other and the program exits cleanly.
TEST_F(ZolvatLinuxPlatformTests, TheEndOfTheSessionQuitsAsATerminationDoes) {
    constexpr const char* kSession = "/org/freedesktop/login1/session/auto";
    // logind resolves "auto" to the caller's session; the mock knows it by that name.
    logind.mock("AddSession", {"auto", "seat0", "1000", "user", "true"});
    const std::vector<std::pair<const char*, std::function<void()>>> endings{
        {"closed", [&] { logind.mock("UpdateProperties", {"org.freedesktop.login1.Session", "{'State': <'closing'>}"}, kSession); }},
        {"removed", [&] {
             logind.mock("EmitSignal", {"org.freedesktop.login1.Manager", "SessionRemoved", "so",
                                        std::string("[<'auto'>, <objectpath '") + kSession + "'>]"});
         }},
    };
    for (const auto& [name, endSession] : endings) {
        SCOPED_TRACE(name);
        testing::ChildProcess application(testing::bundledApplication(), {}, environment());
        ASSERT_TRUE(waitUntil([&] { return holds(inhibitors(), kMissionLock); })) << application.finish().error;
        ASSERT_TRUE(waitUntil([&] { return activeMission().has_value(); }));

        endSession();
        auto ended = application.finish();
        EXPECT_EQ(ended.exitStatus, 0) << ended.error;
        EXPECT_TRUE(inhibitors().empty());
        // The next session's program finds the session as logind has it again.
        logind.mock("UpdateProperties", {"org.freedesktop.login1.Session", "{'State': <'active'>}"}, kSession);
    }
}

// Killed while Zolvat's own shutdown confirmation asked (it died with the program), the last run
// left its pending handoff on disk beside the completed sentinel mission: the next launch ends it
// with its receipt, once, and nothing is asked of logind.
TEST_F(ZolvatLinuxPlatformTests, TheLaunchAfterADeathWritesTheReceiptOfTheHandoffItLeftPending) {
    fs::remove(data / "Zolvat" / "Preferences" / "automation-rules.json");
    const Date completedAt = SystemClock::shared().now() - 120;
    MissionRuntime runtime;
    const Mission mission = runtime.startMission("Render finished", MissionOrigin::sentinel, completedAt - 600,
                                                 Seconds(3600), MissionLeaseMode::fixed);
    const AuthorizedSentinelPlan plan =
        testing::sentinelPlan(mission.id, completedAt - 600, SentinelAction::requestShutdown);
    const SentinelReceipt receipt = testing::verifiedReceipt(plan, completedAt);
    runtime.recordSentinelReceipt(receipt);
    runtime.completeMission(completedAt);
    MissionArchiveStore(data / "Zolvat" / "mission-runtime.json").save(runtime);
    PendingSystemActionHandoff pending{
        testing::handoffFor(receipt, completedAt, SentinelSystemActionHandoffState::executionRequested),
        SentinelSystemActionRequestHold::ownConfirmation};
    pending.handoff.executionRequestedAt = pending.handoff.transitionedAt = completedAt + 30;
    const fs::path pendingFile = data / "Zolvat" / "sentinel-system-action-pending.json";
    VersionedCodableFileStore<PendingSystemActionHandoff>(pendingFile).save(pending);

    testing::ChildProcess application(testing::bundledApplication(), {}, environment());
    ASSERT_TRUE(waitUntil([&] { return !missions().systemActionReceipts().empty(); }))
        << application.finish().error;
    const SentinelSystemActionReceipt written = missions().systemActionReceipts().front();
    EXPECT_EQ(written.handoffID, pending.handoff.id);
    EXPECT_EQ(written.outcome, SentinelSystemActionReceiptOutcome::confirmationInterrupted);
    EXPECT_TRUE(waitUntil([&] { return !fs::exists(pendingFile); }));
    ASSERT_EQ(::kill(application.pid(), SIGTERM), 0);
    auto ended = application.finish();
    EXPECT_EQ(ended.exitStatus, 0) << ended.error;
    EXPECT_EQ(missions().systemActionReceipts().size(), 1u);
    EXPECT_EQ(logind.mock("GetMethodCalls", {"PowerOff"}), "(@a(tav) [],)\n");
}

}  // namespace
}  // namespace zolvat
