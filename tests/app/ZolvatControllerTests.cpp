/*
 * Runs the controller against a simulated computer, fake services and a hand-driven clock, and
 * checks starting and quitting, missions and their receipts, battery and heat protection, settings
 * files, display dimming and the lid. The fakes record their calls in one shared log, so a test
 * can compare the order of calls across services, while the lid, battery, assertions and
 * notifications live in the simulated computer. Time moves only when a test advances the loop;
 * draining it runs work already due. A test that wants a real monitor sets a factory before the
 * controller is made. Building another controller over the same folder and settings plays a
 * relaunch, and what the earlier one stored comes back.
 */
#include "app/ZolvatController.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "app/intents/MissionActionIntents.hpp"
#include "app/monitors/BatteryMonitor.hpp"
#include "app/monitors/ThermalMonitor.hpp"
#include "core/missions/MissionArchiveStore.hpp"
#include "platform/sim/SimulatedMac.hpp"
#include "tests/app/LiveDisplaysControllerFixture.hpp"
#include "tests/support/FakeControllerServices.hpp"
#include "tests/support/ScopedEnvironment.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat {
namespace {

namespace fs = std::filesystem;
using testing::CallLog;
using testing::FakeControllerServices;
using ControllerRefusalCase = MissionStartRefusal::Case;
using ControllerAssertionEvent = platform::SimulatedMac::PowerAssertionEvent;

// The controller is declared last and so destroyed first, while the loop, settings, computer and
// services it refers to still exist. Keep it below them when adding members.
class ZolvatControllerTests : public ::testing::Test {
protected:
    testing::TemporaryDirectory folder;
    // A fixed start date makes the dates of leases and receipts the same in each run.
    ManualClock clock{Date(800000000)};
    MainLoop loop{clock};
    UserDefaults defaults{folder.path() / "defaults.json"};
    platform::SimulatedMac mac;
    CallLog log;
    FakeControllerServices services{log};
    // The place where the controller keeps its missions when given this folder. Tests write it
    // before a launch or read it afterwards to see what really reached the disk.
    fs::path archive = folder.path() / "Zolvat" / "mission-runtime.json";
    std::unique_ptr<ZolvatController> controller;

    // The old controller is destroyed before the new one is built. Assigning alone would build the
    // second while the first still used the same services and loop.
    ZolvatController& make() {
        controller.reset();
        controller = std::make_unique<ZolvatController>(ZolvatControllerEnvironment{
            loop, defaults, mac.powerAssertionService(), mac.registryService(), services, folder.path()});
        return *controller;
    }
    // Each call is a fresh launch over the same settings and archive. In a loop over cases, a
    // mission left running by one case would be restored in the next.
    ZolvatController& started() {
        make().start();
        return *controller;
    }
    std::vector<SupportEventCode> supportEvents() {
        std::vector<SupportEventCode> codes;
        for (const auto& event : controller->supportLog().log.value().events) codes.push_back(event.code);
        return codes;
    }
    // Needs at least one ended mission, because it reads the back of the receipt list.
    const MissionReceipt& lastReceipt() { return controller->missionRuntime().value().receipts().back(); }
};

// Compares the complete list of calls, so a service added to the start, left out or moved fails
// here and the list has to be changed with it.
TEST_F(ZolvatControllerTests, StartRunsOnceInItsOrder) {
    mac.setLidClosed(true);
    // The bridge fails to start, and the rest of the sequence must still run; only its
    // availability is reported as false.
    services.mcpStartResult = false;
    auto& c = make();
    // Set between making and starting, so that the start itself finds the two displays.
    services.displayDetector->count = 2;
    c.start();
    // The second call must add nothing: neither another round in the log nor a second appStarted
    // event.
    c.start();
    std::vector<std::string> expected{"mcp.start",
                                      "helper.refreshSuiteStatus",
                                      "presence.start",
                                      "brightness.start",
                                      "brightness.applyAutomaticPolicy(false,active)",
                                      "rules.start",
                                      "thermal.start",
                                      "battery.start(15,60)",
                                      "telemetry.start(60)",
                                      "peripherals.start",
                                      "helper.startSampling(60)",
                                      "mqtt.start"};
    EXPECT_EQ(log.calls, expected);
    EXPECT_EQ(supportEvents(), std::vector<SupportEventCode>{SupportEventCode::appStarted});
    EXPECT_FALSE(c.mcpBridgeAvailable());
    EXPECT_TRUE(c.appState().isLidClosed);
    // The lid was closed before the start and is known right after it, before any time has passed
    // for a poll.
    EXPECT_TRUE(c.lastLidState());
    EXPECT_TRUE(c.appState().isExternalDisplayConnected);
    EXPECT_FALSE(log.contains("companion.start"));
}

TEST_F(ZolvatControllerTests, TerminationBeforeStartDoesNothing) {
    // Made but not started, so there is nothing to stop: no service is called and no stop event is
    // written.
    auto& c = make();
    c.applicationTerminated();
    EXPECT_TRUE(log.calls.empty());
    EXPECT_TRUE(supportEvents().empty());
}

// A stop nobody asked for in the application is named in the support log, so that a quit from
// outside is told from the person's.
TEST_F(ZolvatControllerTests, TheSupportLogSaysWhatEndedTheApplicationWhenNobodyQuitIt) {
    using Cause = ApplicationTerminationCause;
    struct Row {
        const char* name;
        Cause cause;
        std::vector<SupportEventCode> last;
    };
    // Only the last two events are compared. The person's own quit adds no cause, so there the
    // event before appStopped is the start itself; the other causes put their own event in
    // between.
    const std::vector<Row> rows = {
        {"the person's Quit", Cause::quit, {SupportEventCode::appStarted, SupportEventCode::appStopped}},
        {"a quit signal", Cause::quitSignal, {SupportEventCode::quitSignalReceived, SupportEventCode::appStopped}},
        {"the end of the login session", Cause::loginSessionEnded,
         {SupportEventCode::loginSessionEnded, SupportEventCode::appStopped}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new launch for each row, because the controller of the row before has already ended.
        started().applicationTerminated(row.cause);
        const auto events = supportEvents();
        // Stepping back two places from the end is valid only with at least two events, so this
        // assertion has to come first.
        ASSERT_GE(events.size(), 2u);
        EXPECT_EQ(std::vector<SupportEventCode>(events.end() - 2, events.end()), row.last);
    }
}

TEST_F(ZolvatControllerTests, TerminationStopsEverythingInOrderAndSwitchesAccessOff) {
    auto& c = started();
    ASSERT_EQ(c.startMission(0, MissionOrigin::manual), std::nullopt);
    // Read access, change requests and pairing are all switched on first; with them off, the
    // checks after quitting would pass without proving anything.
    c.appState().mcpReadAccessEnabled = true;
    c.setMCPMutationRequestsEnabled(true);
    c.appState().companionPairingEnabled = true;
    EXPECT_TRUE(c.appState().mcpMutationRequestsEnabled);
    // Drops the calls of the start and of the mission, so the list below holds what quitting does
    // and nothing else.
    log.clear();

    c.applicationTerminated();
    // MCP, the companion and the rules stop before the monitors do. Room silence and brightness
    // are given back before the brightness and presence services themselves are stopped.
    std::vector<std::string> expected{"mcp.stop",
                                      "companion.stop",
                                      "rules.stop",
                                      "hooks.terminateAll",
                                      "thermal.stop",
                                      "battery.stop",
                                      "telemetry.cancelRecording",
                                      "telemetry.save",
                                      "peripherals.stop",
                                      "helper.stop",
                                      "mqtt.stop",
                                      "audio.restoreRoomSilence",
                                      "presence.setRapidWakeDetection(false)",
                                      "brightness.applyAutomaticPolicy(false,active)",
                                      "brightness.stop",
                                      "presence.stop",
                                      "confirmationMonitor.stop"};
    EXPECT_EQ(log.calls, expected);
    EXPECT_FALSE(c.appState().mcpReadAccessEnabled);
    EXPECT_FALSE(c.appState().mcpMutationRequestsEnabled);
    EXPECT_FALSE(c.appState().companionPairingEnabled);
    EXPECT_FALSE(c.mcpBridgeAvailable());
    EXPECT_TRUE(mac.powerAssertions().empty());
    EXPECT_EQ(supportEvents().back(), SupportEventCode::appStopped);
    // The mission stays recorded for the next launch to decide.
    EXPECT_TRUE(c.activeMission());

    // No timer fires after termination.
    log.clear();
    // The lid is really closed here, and 700 s covers hundreds of its two-second polls. A poll
    // that survived quitting would show up as a closed lid in the state.
    mac.setLidClosed(true);
    loop.advance(700);
    EXPECT_FALSE(c.appState().isLidClosed);
    EXPECT_TRUE(c.activeMission());
}

class ZolvatControllerDimmingTests : public testing::LiveDisplaysControllerFixture {
protected:
    // The panel at 0.8, qualified, and dimmed to 0.35 with the person away.
    void dimThePanelWhileAway() {
        // The order matters. The level of 0.8 is set before the reading, so that it is known as
        // the one to give back, and the person is away before the policy is applied. The final
        // assertion leaves only this helper, not the calling test.
        defaults.set("automaticPresenceDimmingEnabled", true);
        displays.setRawBrightness(kPanel, 0.8);
        monitor().refreshReadings(false);
        monitor().qualifyControl(kPanel);
        services.presence->presence = PresenceState::away;
        c().applyPresenceDimming();
        ASSERT_EQ(displays.brightness(kPanel), 0.35);
    }
};

TEST_F(ZolvatControllerDimmingTests, QuittingWhileTheDisplaySleepsGivesItsBrightnessBack) {
    dimThePanelWhileAway();

    // While the application runs, a sleeping display keeps its dimmed value.
    services.presence->presence = PresenceState::displayAsleep;
    // Applying the policy with the display asleep must not write the old level back; only quitting
    // does that, which the next step shows.
    c().applyPresenceDimming();
    EXPECT_EQ(displays.brightness(kPanel), 0.35);

    c().applicationTerminated();
    EXPECT_EQ(displays.brightness(kPanel), 0.8);
    // An empty ownership record means the next launch has no display left to give back.
    EXPECT_TRUE(monitor().recoveryStore().load(clock.now())->ownership.empty());
}

// Killed while a display was dimmed and relaunched while the person is still away: the panel keeps
// its dimmed level, never lit to its own and dimmed again a moment later; it is given back once
// the person returns.
TEST_F(ZolvatControllerDimmingTests, ARelaunchWhileThePersonIsAwayKeepsTheDimmedPanelWithoutAFlash) {
    dimThePanelWhileAway();

    controller.reset();  // killed: nothing of it gives the panel back
    ASSERT_EQ(displays.brightness(kPanel), 0.35);
    // Marks where the relaunch's own writes begin, since the dimming above has already written to
    // the panel.
    const std::size_t writtenBefore = displays.writes().size();
    controller = std::make_unique<ZolvatController>(ZolvatControllerEnvironment{
        loop, defaults, mac.powerAssertionService(), mac.registryService(), services, folder.path()});
    // Set before the start, so that the first policy the new controller applies already finds the
    // person away.
    services.presence->presence = PresenceState::away;
    c().start();
    loop.runUntilIdle();
    const auto writes = displays.writes();
    // Looks at each write and not just at the final level, because a short flash would end at 0.35
    // too. The limit of 0.5 lies between the dimmed 0.35 and the panel's own 0.8.
    for (std::size_t index = writtenBefore; index < writes.size(); ++index) {
        EXPECT_LT(writes[index].second, 0.5) << "write " << index - writtenBefore << " lit the panel while the person was away";
    }
    EXPECT_EQ(displays.brightness(kPanel), 0.35);

    services.presence->presence = PresenceState::active;
    // The panel stood at 0.35 when this controller was made, so the 0.8 it gives back has to come
    // from what the first run stored.
    c().applyPresenceDimming();
    EXPECT_EQ(displays.brightness(kPanel), 0.8);
}

TEST_F(ZolvatControllerTests, ADataFolderAnEarlierRunLeftOpenIsTightenedAndKeepsTheHistory) {
    // Created ahead of the controller and opened for reading to group and others, as an earlier
    // run might have left it.
    fs::create_directories(archive.parent_path());
    fs::permissions(archive.parent_path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                               fs::perms::others_read | fs::perms::others_exec);

    auto& c = started();
    // Only the owner's rights remain, and no warning is raised: the folder is corrected and used,
    // not refused.
    EXPECT_EQ(fs::status(archive.parent_path()).permissions(), fs::perms::owner_all);
    EXPECT_EQ(c.missionPersistenceWarning().value(), std::nullopt);
    ASSERT_EQ(c.startMission(30, MissionOrigin::manual), std::nullopt);
    // A separate store reads the file, which proves that the mission reached the disk and not only
    // the controller's memory.
    MissionRuntime stored = MissionArchiveStore(archive).load();
    ASSERT_TRUE(stored.activeMission());
    EXPECT_EQ(stored.activeMission()->id, c.activeMission()->id);
}

TEST_F(ZolvatControllerTests, MissionHistoryIsKeptUnderAHomeReachedThroughALink) {
    // Home on another disk: the folders above ours are links, ours are not.
    const fs::path real = fs::canonical(folder.path());
    fs::create_directories(real / "disk" / "user");
    // The temporary folder's path was resolved first, so this link is the only one on the way to
    // the data folder.
    fs::create_directory_symlink(real / "disk" / "user", real / "home");
    // With this variable unset, the data folder has to be found from HOME, which is set to the
    // link on the next line.
    testing::ScopedEnvironment data("XDG_DATA_HOME", nullptr);
    testing::ScopedEnvironment home("HOME", (real / "home").c_str());

    // No folder is passed, so the controller works out its own from the environment, unlike in the
    // other tests.
    controller = std::make_unique<ZolvatController>(ZolvatControllerEnvironment{
        loop, defaults, mac.powerAssertionService(), mac.registryService(), services, std::nullopt});
    controller->start();
    EXPECT_EQ(controller->missionPersistenceWarning().value(), std::nullopt);
    ASSERT_EQ(controller->startMission(30, MissionOrigin::manual), std::nullopt);
    // Reads through the real path instead of the link, so the mission must have landed on the
    // "other disk" itself.
    MissionRuntime stored =
        MissionArchiveStore(real / "disk" / "user" / ".local" / "share" / "Zolvat" / "mission-runtime.json").load();
    ASSERT_TRUE(stored.activeMission());
    EXPECT_EQ(stored.activeMission()->id, controller->activeMission()->id);
    // Ended and destroyed inside the test body, while the changed environment variables are still
    // in force.
    controller->applicationTerminated();
    controller.reset();
}

// The program reads the stored missions while its other services start; the controller then takes
// what it would have read itself, a folder left open and a damaged archive included.
TEST_F(ZolvatControllerTests, MissionsReadAheadOfTheControllerAreTheOnesItWouldRead) {
    // Does the same as make(), but hands the controller a read that was begun beforehand. That
    // read gets the same folder as the environment; a different one would give the controller
    // another archive's missions.
    auto makeReadingAhead = [&] {
        controller.reset();
        ZolvatControllerEnvironment environment{
            loop, defaults, mac.powerAssertionService(), mac.registryService(), services, folder.path()};
        environment.readStoredMissions = ZolvatController::readStoredMissionsInAdvance(folder.path());
        controller = std::make_unique<ZolvatController>(std::move(environment));
        return controller.get();
    };
    // A finished mission leaves a receipt and nothing active, so the relaunch has nothing to
    // restore and the receipts can be compared as they are.
    MissionRuntime finished;
    finished.startMission("Nightly backup", MissionOrigin::manual, clock.now(), Seconds(600), MissionLeaseMode::fixed);
    finished.completeMission(clock.now() + 60.0);
    fs::create_directories(archive.parent_path());
    // Private while the archive is saved and opened again below, so that the read ahead meets a
    // folder left open.
    fs::permissions(archive.parent_path(), fs::perms::owner_all);
    MissionArchiveStore(archive).save(finished);
    fs::permissions(archive.parent_path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                               fs::perms::others_read | fs::perms::others_exec);

    ZolvatController* c = makeReadingAhead();
    EXPECT_EQ(fs::status(archive.parent_path()).permissions(), fs::perms::owner_all);
    EXPECT_EQ(c->missionPersistenceWarning().value(), std::nullopt);
    // Compared with what a plain load gives, so the early read may neither drop nor change a
    // receipt.
    EXPECT_EQ(c->missionRuntime().value().receipts(), MissionArchiveStore(archive).load().receipts());
    ASSERT_EQ(c->missionRuntime().value().receipts().size(), 1u);

    controller.reset();
    // Cuts the archive down to text that is not JSON, at the same path, for the next early read.
    std::ofstream(archive, std::ios::trunc) << "{ not json";
    c = makeReadingAhead();
    const std::string warning = c->missionPersistenceWarning().value().value_or("");
    EXPECT_TRUE(warning.starts_with("A damaged mission archive was preserved as mission-runtime.invalid-")) << warning;
    // The damaged file is moved aside rather than copied: its old name is free again, and the
    // controller begins with an empty history.
    EXPECT_FALSE(fs::exists(archive));
    EXPECT_TRUE(c->missionRuntime().value().receipts().empty());
}

TEST_F(ZolvatControllerTests, SafetyAbortsOnTheBatteryFloorAndWaitsOnSeriousHeat) {
    auto& c = started();
    ASSERT_EQ(c.startMission(0, MissionOrigin::manual), std::nullopt);
    Date session = *c.appState().sessionStartDate.value();

    // Serious heat changes only the status and leaves the mission running. When it cools, the
    // status still carries the original session start, so the wait is not counted as a new
    // session.
    services.thermal->report(2);
    EXPECT_TRUE(c.appState().status.value().isThermalWarning());
    services.thermal->report(0);
    EXPECT_EQ(c.appState().status.value().activeSince(), session);

    // The floor is 15 by default and the reading is exactly 15, so the floor itself already ends
    // the mission, not only a level below it.
    services.battery->report(15, true);
    EXPECT_FALSE(c.activeMission());
    EXPECT_EQ(lastReceipt().reason, "lowBattery");
    EXPECT_FALSE(c.sleepEngine().isAssertionActive());
    EXPECT_FALSE(c.appState().isManuallyActivated);
    EXPECT_TRUE(c.appState().status.value().isInactive());
}

// The thermal monitor's 30-second evaluations re-apply the battery pace; the battery must still
// be read at its own pace for the floor to act.
TEST_F(ZolvatControllerTests, TheBatteryFloorAbortsAMissionWhileTheThermalMonitorEvaluates) {
    // Both factories are set before the controller is made, so that it gets the real monitors; the
    // fault this guards against lies in how their two timers work together.
    services.thermalFactory = [this] {
        return std::make_unique<ThermalMonitor>(loop, mac.processInfoService(), mac.userNotificationCenter());
    };
    services.batteryFactory = [this] {
        return std::make_unique<BatteryMonitor>(loop, mac.powerSourceService(), mac.processInfoService(),
                                                mac.userNotificationCenter());
    };
    const auto onBattery = [](int percent) {
        return JSONObject{{"Current Capacity", percent}, {"Max Capacity", 100}, {"Power Source State", "Battery Power"}};
    };
    mac.setBatteryDescription(onBattery(80));
    auto& c = started();
    ASSERT_EQ(c.startMission(0, MissionOrigin::manual), std::nullopt);
    // Ten thermal evaluations go by at a healthy 80 %, and the mission has to survive them.
    loop.advance(300);
    ASSERT_TRUE(c.activeMission());

    mac.setBatteryDescription(onBattery(10));
    // If each evaluation restarted the battery's 60 s timer, the timer would be put back every 30
    // s and never run out, and the fall to 10 % would go unread.
    loop.advance(60);  // one poll at the default profile's pace
    ASSERT_FALSE(c.activeMission());
    EXPECT_EQ(lastReceipt().reason, "lowBattery");
}

// A settings file cut short: what was read of it acts, the menu bar and the Now page say where the
// damaged file went, and the support log records it; the next launch finds a healthy file.
TEST_F(ZolvatControllerTests, ADamagedSettingsFileIsToldWhereItWentAndWhatWasReadActs) {
    // A file of its own, apart from the fixture's settings, because the damage has to exist before
    // UserDefaults opens it.
    const fs::path settings = folder.path() / "config" / "defaults.json";
    fs::create_directories(settings.parent_path());
    // The text breaks off inside the third name. The two members before it are complete and are
    // the ones that must still act.
    std::ofstream(settings) << "{\n  \"autoActivateOnLidClose\" : false,\n  \"batteryThresholdPercent\" : 40,\n  \"energyPro";
    UserDefaults damaged(settings);
    ASSERT_TRUE(damaged.recovery());
    ZolvatController c(ZolvatControllerEnvironment{loop, damaged, mac.powerAssertionService(), mac.registryService(),
                                                   services, folder.path()});
    c.start();
    ASSERT_TRUE(c.settingsFileWarning().value());
    EXPECT_EQ(*c.settingsFileWarning().value(), "Damaged settings were preserved as " +
                                                    damaged.recovery()->preservedAt.string() +
                                                    ". The settings that could be read were kept.");
    EXPECT_TRUE(fs::exists(damaged.recovery()->preservedAt));
    // 40 comes from the damaged file. Falling back to the defaults would give 15.
    EXPECT_EQ(services.battery->threshold, 40);
    EXPECT_FALSE(AppState::autoActivateOnLidClose(damaged));
    const auto& events = c.supportLog().log.value().events;
    EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const SupportEvent& event) {
        return event.code == SupportEventCode::settingsFileRecovered;
    }));
    c.applicationTerminated();

    UserDefaults relaunched(settings);
    // The first run left a healthy file under the old name, so the second opening recovers
    // nothing, the floor of 40 is still there and no notice is made.
    EXPECT_FALSE(relaunched.recovery());
    EXPECT_EQ(relaunched.integerForKey("batteryThresholdPercent"), 40);
    EXPECT_EQ(ZolvatController::settingsFileWarningText(relaunched.recovery()), std::nullopt);
}

// Settings files of every kind: what reads, whether closing the lid starts a mission, what the
// notice says, what a change of the floor does and what a relaunch finds. A default the person
// never chose does not hold a closed laptop awake.
TEST_F(ZolvatControllerTests, EachKindOfSettingsFileReadsActsAndIsToldAsItIs) {
    // Both values differ from the defaults, which are 15 and a lid that starts a mission, so a row
    // can tell what was read from what was assumed.
    const std::string chosen = R"({"autoActivateOnLidClose": false, "batteryThresholdPercent": 40})";
    struct Case {
        const char* name;
        std::function<void(const fs::path& settings, const fs::path& home)> make;
        std::vector<std::string> noticeNames;  // empty: no notice
        int floorRead;
        bool lidStartsMission;
        UserDefaultsWrite change;
        std::optional<JSONValue> floorAfterRelaunch;
        bool lidAfterRelaunch;
    };
    // With no file the defaults hold, and closing the lid starts a mission. Where something is
    // there but cannot be read, the floor falls back to 15 while the lid starts nothing, because
    // the person's choice is unknown. Changes made in those rows last for the run only, so the
    // relaunch finds no stored floor.
    const std::vector<Case> cases{
        {"no file", [](const fs::path&, const fs::path&) {}, {}, 15, true, UserDefaultsWrite::saved, JSONValue(30), true},
        {"a link to the user's own file",
         [&](const fs::path& settings, const fs::path& home) {
             fs::create_directories(home / "dotfiles");
             std::ofstream(home / "dotfiles" / "zolvat.json") << chosen;
             fs::create_symlink(home / "dotfiles" / "zolvat.json", settings);
         },
         {},
         40,
         false,
         UserDefaultsWrite::saved,
         JSONValue(30),
         false},
        {"a dangling link",
         [](const fs::path& settings, const fs::path& home) { fs::create_symlink(home / "unmounted" / "zolvat.json", settings); },
         {"defaults.json", "which does not exist", "not saved"},
         15,
         false,
         UserDefaultsWrite::keptForThisRun,
         std::nullopt,
         false},
        {"a folder", [](const fs::path& settings, const fs::path&) { fs::create_directories(settings); },
         {"defaults.json", "it is a folder", "not saved"}, 15, false, UserDefaultsWrite::keptForThisRun, std::nullopt, false},
        {"one bad member",
         [](const fs::path& settings, const fs::path&) {
             // "False" with a capital is not JSON. That one member is dropped and named in the
             // notice, while the floor of 40 beside it is kept.
             std::ofstream(settings) << R"({"autoActivateOnLidClose": False, "batteryThresholdPercent": 40})";
         },
         {"zolvat", "defaults.invalid-", "autoActivateOnLidClose"},
         40,
         false,
         UserDefaultsWrite::saved,
         JSONValue(30),
         false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Each row gets its own home, so neither settings nor stored missions pass from one kind
        // of file to the next.
        const fs::path home = folder.path() / test.name;
        const fs::path settings = home / "config" / "zolvat" / "defaults.json";
        fs::create_directories(settings.parent_path());
        test.make(settings, home);
        {
            // The inner scope ends the controller and then its settings before the same path is
            // opened again as a relaunch.
            UserDefaults opened(settings);
            ZolvatController c(ZolvatControllerEnvironment{loop, opened, mac.powerAssertionService(),
                                                           mac.registryService(), services, home});
            c.start();
            const auto& notice = c.settingsFileWarning().value();
            EXPECT_EQ(notice.has_value(), !test.noticeNames.empty());
            for (const auto& named : test.noticeNames) EXPECT_NE(notice.value_or("").find(named), std::string::npos) << *notice;
            EXPECT_EQ(services.battery->threshold, test.floorRead);

            mac.setLidClosed(true);
            // Two seconds is one poll of the lid.
            loop.advance(2);
            EXPECT_EQ(c.activeMission().has_value(), test.lidStartsMission);
            // Ended by hand, so that the change of the floor and the quit below run without a
            // mission in each row.
            if (c.activeMission()) c.endMission();
            mac.setLidClosed(false);
            loop.advance(2);

            // The return value tells whether the change was stored or only kept for this run.
            EXPECT_EQ(opened.set("batteryThresholdPercent", 30), test.change);
            loop.runUntilIdle();
            // The new floor acts at once in both cases; whether it could be saved matters only to
            // the next launch.
            EXPECT_EQ(c.batteryMonitor().thresholdPercent(), 30);
            c.applicationTerminated();
        }
        UserDefaults relaunched(settings);
        EXPECT_EQ(relaunched.objectForKey("batteryThresholdPercent"), test.floorAfterRelaunch);
        EXPECT_EQ(AppState::autoActivateOnLidClose(relaunched), test.lidAfterRelaunch);
    }
    // The change was saved through the link into the user's own file. Replacing the link with a
    // plain file would break their setup and fails here.
    EXPECT_TRUE(fs::is_symlink(folder.path() / "a link to the user's own file" / "config" / "zolvat" / "defaults.json"));
}

// The floor moved in the settings is the one the warning uses from the next reading, and the
// warning says what happens: the mission ends, goes on with the threshold off, or none runs.
TEST_F(ZolvatControllerTests, TheLowBatteryWarningFollowsTheFloorSetByHandAndSaysWhatZolvatDoes) {
    // The real monitor is needed because it writes the notice whose words are checked; the fake
    // one would send none.
    services.batteryFactory = [this] {
        return std::make_unique<BatteryMonitor>(loop, mac.powerSourceService(), mac.processInfoService(),
                                                mac.userNotificationCenter());
    };
    const auto onBattery = [](int percent) {
        return JSONObject{{"Current Capacity", percent}, {"Max Capacity", 100}, {"Power Source State", "Battery Power"}};
    };
    struct Case {
        bool thresholdEnabled;
        bool missionRunning;
        const char* body;
        bool missionAfter;
    };
    const std::vector<Case> cases{
        {true, false, "Battery at 35%. Zolvat is not keeping the computer awake.", false},
        {true, true, "Battery at 35%. Releasing sleep prevention to conserve power.", false},
        // Last: the mission it leaves running would come back at the next start.
        {false, true, "Battery at 35%. The battery threshold is off, so Zolvat keeps sleep prevention on.", true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.body);
        mac.clearUserNotifications();
        defaults.set("batteryThresholdEnabled", test.thresholdEnabled);
        // The settings live through the whole table, and the row before left 40 in them. Without
        // this, the floor would already be 40 at the start and the change below would change
        // nothing.
        defaults.removeObject("batteryThresholdPercent");
        // Starts well above either floor, so no warning comes before the floor is moved.
        mac.setBatteryDescription(onBattery(80));
        auto& c = started();
        if (test.missionRunning) ASSERT_EQ(c.startMission(0, MissionOrigin::manual), std::nullopt);
        defaults.set("batteryThresholdPercent", std::int64_t{40});  // as the slider writes it
        // The monitor learns of the changed setting through the loop, with no time passing.
        loop.runUntilIdle();
        EXPECT_EQ(c.batteryMonitor().thresholdPercent(), 40);

        // 35 lies below the new floor of 40 but above the default of 15, so a warning comes only
        // if the new floor is the one in use.
        mac.setBatteryDescription(onBattery(35));
        loop.advance(60);
        ASSERT_EQ(mac.userNotifications().size(), 1u);
        EXPECT_EQ(mac.userNotifications().front().body, test.body);
        EXPECT_EQ(c.activeMission().has_value(), test.missionAfter);
        c.applicationTerminated();
    }
}

// The floor raised by hand above the present level releases the mission at once and says so then,
// not at the next reading in the words of a computer held by nothing.
TEST_F(ZolvatControllerTests, AFloorRaisedAboveThePresentLevelReleasesTheMissionAndSaysSo) {
    services.batteryFactory = [this] {
        return std::make_unique<BatteryMonitor>(loop, mac.powerSourceService(), mac.processInfoService(),
                                                mac.userNotificationCenter());
    };
    defaults.set("batteryThresholdEnabled", true);
    // 18 % is above the default floor of 15 and below the 40 set later, so the mission can start
    // and only the change of the floor puts the level under it.
    mac.setBatteryDescription(
        JSONObject{{"Current Capacity", 18}, {"Max Capacity", 100}, {"Power Source State", "Battery Power"}});
    auto& c = started();
    ASSERT_EQ(c.startMission(0, MissionOrigin::manual), std::nullopt);
    mac.clearUserNotifications();
    defaults.set("batteryThresholdPercent", std::int64_t{40});  // as the slider writes it
    // Only drained, not advanced: no reading is due, so the notice and the end of the mission must
    // come from the change itself.
    loop.runUntilIdle();
    ASSERT_EQ(mac.userNotifications().size(), 1u);
    EXPECT_EQ(mac.userNotifications().front().body, "Battery at 18%. Releasing sleep prevention to conserve power.");
    EXPECT_FALSE(c.activeMission().has_value());
    // One regular reading later the level is still under the floor, and the same warning must not
    // be sent twice.
    loop.advance(60);
    EXPECT_EQ(mac.userNotifications().size(), 1u);
    c.applicationTerminated();
}

// The critical notice says what Zolvat does: the mission ends, goes on with thermal protection
// off, or none runs.
TEST_F(ZolvatControllerTests, TheCriticalTemperatureNoticeSaysWhatZolvatDoes) {
    services.thermalFactory = [this] {
        return std::make_unique<ThermalMonitor>(loop, mac.processInfoService(), mac.userNotificationCenter());
    };
    struct Case {
        bool protectionEnabled;
        bool missionRunning;
        const char* body;
        bool missionAfter;
    };
    // The words depend on two things: whether a mission runs, and whether protection may end it.
    // Only with protection off does the mission outlast the critical reading.
    const std::vector<Case> cases{
        {true, false, "Temperature critical. Zolvat is not keeping the computer awake.", false},
        {true, true, "Temperature critical. Releasing sleep prevention for safety.", false},
        {false, true, "Temperature critical. Thermal protection is off, so Zolvat keeps sleep prevention on.", true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.body);
        // The row before left the simulated computer at the critical state, which would otherwise
        // already hold when this row's controller starts.
        mac.setThermalState(0);
        mac.clearUserNotifications();
        defaults.set("thermalProtectionEnabled", test.protectionEnabled);
        auto& c = started();
        if (test.missionRunning) ASSERT_EQ(c.startMission(0, MissionOrigin::manual), std::nullopt);

        mac.setThermalState(3);
        // One thermal evaluation falls within these 30 s, so exactly one notice is expected.
        loop.advance(30);
        ASSERT_EQ(mac.userNotifications().size(), 1u);
        EXPECT_EQ(mac.userNotifications().front().body, test.body);
        EXPECT_EQ(c.activeMission().has_value(), test.missionAfter);
        // The row with protection off leaves its mission running, so it is ended by hand before
        // quitting.
        if (c.activeMission()) c.endMission();
        c.applicationTerminated();
    }
}

TEST_F(ZolvatControllerTests, SwitchingToSustainOnALowBatteryAbortsTheMission) {
    auto& c = started();
    services.battery->onBattery = true;
    // 25 % lies above the default floor of 15 and below Sustain's 30, so the mission runs until
    // the profile changes.
    services.battery->level = 25;
    ASSERT_EQ(c.startMission(0, MissionOrigin::manual), std::nullopt);
    // The change has to store the profile and its floor, pass them to the monitor and the
    // guardian, and weigh the present level at once, because no time passes before the checks.
    c.setEnergyProfile(EnergyProfile::sustain);
    EXPECT_EQ(defaults.stringForKey("energyProfile"), "sustain");
    EXPECT_EQ(defaults.integerForKey("batteryThresholdPercent"), 30);
    EXPECT_EQ(services.battery->threshold, 30);
    EXPECT_EQ(services.battery->recoveryMargin, 5);
    EXPECT_EQ(c.energyGuardian().value().batteryFloorPercent(), 30);
    EXPECT_EQ(c.energyGuardianState().value(), EnergyGuardianState::batteryConservation);
    EXPECT_FALSE(c.activeMission());
    EXPECT_EQ(lastReceipt().reason, "lowBattery");
}

// A profile is answered as set only as far as it is stored, and what acts is what is stored: a
// save that fails leaves the stored profile and floor acting, and a settings file that could not
// be read lets the change act for the run and says it is unsaved.
TEST_F(ZolvatControllerTests, AnEnergyProfileIsAnsweredAndActsOnlyAsFarAsItIsStored) {
    // Two hooks prepare the file: one runs before the settings are opened and decides what can be
    // read, the other runs once the controller is up and decides whether a save can succeed.
    struct Case {
        const char* name;
        std::function<void(const fs::path& settings)> before;  // before the program opens the file
        std::function<void(const fs::path& settings)> after;   // once it runs
        const char* dialogStart;
        bool refused;
        std::string profileRead;
        int floorActing;
        bool fileHolds;  // the file holds the new profile
    };
    // The floor of 40 is not Sustain's own 30. If a failed save reset the floor from the profile,
    // 30 would appear where 40 is expected.
    const auto stored = [](const fs::path& settings) {
        fs::create_directories(settings.parent_path());
        std::ofstream(settings) << R"({"energyProfile": "sustain", "batteryThresholdPercent": 40})";
    };
    const auto blocked = [](const fs::path& settings) {
        // Holds for root too: a file where the temporary's folder is.
        fs::rename(settings.parent_path(), settings.parent_path().string() + ".moved");
        std::ofstream(settings.parent_path()) << "not a folder";
    };
    const std::vector<Case> cases{
        {"saved", stored, [](const fs::path&) {}, "Energy profile set to Performance.", false, "performance", 10, true},
        {"not saved", stored, blocked, "The energy profile could not be saved: the settings could not be written in ",
         true, "sustain", 40, false},
        {"unreadable file", [](const fs::path& settings) { fs::create_directories(settings); }, [](const fs::path&) {},
         "Energy profile set to Performance until Zolvat quits; it could not be saved: ", false, "performance", 10, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const fs::path settings = folder.path() / test.name / "zolvat" / "defaults.json";
        test.before(settings);
        UserDefaults opened(settings);
        ZolvatController c(ZolvatControllerEnvironment{loop, opened, mac.powerAssertionService(), mac.registryService(),
                                                       services, folder.path() / test.name});
        c.start();
        // Blocking comes only now, since doing it earlier would make the stored profile unreadable
        // instead of unsaveable.
        test.after(settings);

        const auto answer = SetEnergyProfileIntent{ProfileEntity::fromProfile(EnergyProfile::performance)}.perform(c);
        EXPECT_TRUE(answer.dialog.starts_with(test.dialogStart)) << answer.dialog;
        EXPECT_EQ(answer.refused, test.refused);
        // A refusal also has to name the profile that goes on acting.
        if (test.refused) EXPECT_NE(answer.dialog.find("It stays Sustain."), std::string::npos) << answer.dialog;
        EXPECT_EQ(AppState::energyProfile(opened), fromString<EnergyProfile>(test.profileRead));
        EXPECT_EQ(opened.integerForKey("batteryThresholdPercent"), test.floorActing);
        EXPECT_EQ(services.battery->threshold, test.floorActing);
        // The guardian's floor follows the profile that is in force, not the stored threshold:
        // after the failed save it is Sustain's 30 while the monitor keeps 40.
        EXPECT_EQ(c.energyGuardian().value().batteryFloorPercent(),
                  EnergyPresenceGovernor::batteryFloorPercent(AppState::energyProfile(opened)));
        const auto events = c.supportLog().log.value().events;
        // The support log speaks of a change only when one took effect, so the refused row has no
        // such event.
        EXPECT_EQ(std::any_of(events.begin(), events.end(),
                              [](const SupportEvent& event) { return event.code == SupportEventCode::energyProfileChanged; }),
                  !test.refused);
        // Opens the file afresh to see what is on disk. The first test stops the row with a folder
        // in the file's place before anything tries to read it.
        EXPECT_EQ(fs::is_regular_file(settings) && UserDefaults(settings).stringForKey("energyProfile") == "performance",
                  test.fileHolds);
        c.applicationTerminated();
    }
}

TEST_F(ZolvatControllerTests, PresenceReleasesRoomModeAndDrivesDimming) {
    started();
    defaults.set("automaticPresenceDimmingEnabled", true);
    services.audio->roomMode = true;
    services.presence->presence = PresenceState::idle;
    log.clear();
    // Idle already counts as away for dimming, yet room silence stays: only the brightness policy
    // is applied.
    services.presence->onStateChange(PresenceState::idle);
    EXPECT_EQ(log.calls, std::vector<std::string>{"brightness.applyAutomaticPolicy(true,away)"});

    services.presence->presence = PresenceState::active;
    log.clear();
    // The return of the person lifts the room silence and switches off rapid wake detection before
    // the brightness policy goes back to active.
    services.presence->onStateChange(PresenceState::active);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"audio.restoreRoomSilence", "presence.setRapidWakeDetection(false)",
                                                   "brightness.applyAutomaticPolicy(true,active)"}));
}

class ZolvatControllerRelaunchTests : public ZolvatControllerTests {
protected:
    // Leaves a mission of the given origin in the archive, as a previous run would.
    void leaveMission(MissionOrigin origin, double leaseSeconds) {
        // Written straight to the archive with no controller alive, so the next start finds it as
        // the work of an earlier run. The folder is made private before the save, as the
        // controller itself keeps it.
        MissionRuntime runtime;
        runtime.startMission("Left over", origin, clock.now(), Seconds(leaseSeconds), MissionLeaseMode::fixed);
        fs::create_directories(archive.parent_path());
        fs::permissions(archive.parent_path(), fs::perms::owner_all);
        MissionArchiveStore(archive).save(runtime);
    }
};

TEST_F(ZolvatControllerRelaunchTests, ARefusedAssertionEndsTheRestoredMission) {
    leaveMission(MissionOrigin::manual, 600);
    // Refused before the start, so the restored mission can never hold the computer awake. Its 600
    // s lease is still fresh, which leaves the refusal as the only reason for it to end.
    mac.setRefusesPowerAssertions(true);
    auto& c = started();
    EXPECT_FALSE(c.activeMission());
    EXPECT_EQ(lastReceipt().reason, "sleepAssertionUnavailable");
    EXPECT_FALSE(c.appState().isManuallyActivated);
}

TEST_F(ZolvatControllerTests, HomeAssistantSnapshotMapsTheMonitors) {
    started();
    // 7 lies outside the states 0 to 3 used elsewhere in these tests; it is reported as serious
    // rather than passed on or dropped.
    services.thermal->state = 7;
    services.presence->presence = PresenceState::displayAsleep;
    services.battery->level = 42;
    auto snapshot = services.mqtt->statusProvider();
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->thermal, HomeAssistantThermalState::serious);
    EXPECT_EQ(snapshot->presence, HomeAssistantPresenceState::unavailable);
    EXPECT_EQ(snapshot->batteryPercent, 42);
    EXPECT_FALSE(snapshot->missionActive);
    // A level that cannot be a percentage withholds the whole snapshot, so no other value is
    // published beside a wrong one.
    services.battery->level = 140;
    EXPECT_FALSE(services.mqtt->statusProvider());
    services.battery->level = 42;
    // A copy that outlives the controller. Called afterwards, it has to answer with nothing
    // instead of reaching into the destroyed object.
    auto provider = services.mqtt->statusProvider;
    controller.reset();
    EXPECT_FALSE(provider());  // the controller is gone
}

TEST_F(ZolvatControllerTests, TheLidPollFollowsTheLid) {
    auto& c = started();
    mac.setLidClosed(true);
    // At 1.9 s the poll is not yet due; the remaining 0.1 s reaches its two-second mark. Together
    // the two checks fix the pace from both sides.
    loop.advance(1.9);
    EXPECT_FALSE(c.appState().isLidClosed);
    loop.advance(0.1);
    EXPECT_TRUE(c.appState().isLidClosed);
    EXPECT_TRUE(c.lastLidState());
}

// The simulated machine's registry, announcing each lid change as logind does where it says so,
// and counting the reads of the lid.
class AnnouncingRegistry final : public platform::RegistryService {
public:
    // Only refers to the simulated registry, so the lid itself is still set on the simulated
    // computer.
    explicit AnnouncingRegistry(platform::RegistryService& machine) : machine_(machine) {}
    std::optional<JSONValue> copyProperty(std::string_view serviceClass, std::string_view key) const override {
        // Counted on each read of a single property, which is how a poll of the lid would show.
        // Reads of matching services below are not counted.
        ++reads;
        return machine_.copyProperty(serviceClass, key);
    }
    std::optional<std::vector<std::optional<JSONValue>>> copyMatchingServicesProperties(
        std::string_view serviceClass) const override {
        return machine_.copyMatchingServicesProperties(serviceClass);
    }
    // Holds a single handler: a second registration replaces the first, and the token is the same
    // each time. That is enough for one controller, but not for several observers.
    platform::NotificationObserverToken addClamshellStateObserver(platform::NotificationHandler handler) const override {
        changed_ = std::move(handler);
        return {1};
    }
    void removeClamshellStateObserver(platform::NotificationObserverToken) const override { changed_ = nullptr; }
    // This answer lets the controller do without its poll, so a registry that says true has to
    // announce each change.
    bool announcesClamshellChanges() const override { return true; }
    // Changing the lid on the simulated computer announces nothing by itself, so a test calls this
    // after each change. With no observer registered it does nothing.
    void announce() const {
        if (changed_) changed_();
    }
    mutable int reads = 0;

private:
    platform::RegistryService& machine_;
    mutable platform::NotificationHandler changed_;
};

TEST_F(ZolvatControllerTests, WhereEveryLidChangeIsAnnouncedTheLidIsNotPolledAndEachChangeIsFollowedAtOnce) {
    AnnouncingRegistry registry(mac.registryService());
    controller = std::make_unique<ZolvatController>(ZolvatControllerEnvironment{
        loop, defaults, mac.powerAssertionService(), registry, services, folder.path()});
    controller->start();
    loop.runUntilIdle();
    // The start may read the lid; only reads after this point would betray a poll. At one every
    // two seconds, the 60 s below would add thirty.
    const int readsAtStart = registry.reads;
    loop.advance(60);
    EXPECT_EQ(registry.reads, readsAtStart);
    for (bool closed : {true, false, true}) {
        mac.setLidClosed(closed);
        registry.announce();
        // Only drained, so the change must be followed from the announcement alone, with no time
        // passing.
        loop.runUntilIdle();
        EXPECT_EQ(controller->appState().isLidClosed.value(), closed);
        EXPECT_EQ(controller->lastLidState(), closed);
    }
    // The registry is local to this test, while the fixture's controller would live on after it
    // and then remove its observer from a destroyed object.
    controller.reset();
}

}  // namespace
}  // namespace zolvat

namespace zolvat {
namespace {

// The name serves both as the hook's own and as that of the shortcut it runs, so a test can
// recognise the hook by it.
LidHook controllerShortcutHook(std::string name, LidEvent event) {
    return LidHook{UUID::random(), name, event, HookAction{HookAction::Shortcut{name}}, true};
}

TEST_F(ZolvatControllerTests, ClosingTheLidRunsHooksSwitchesAudioAndStartsAMissionThatOpeningLeavesRunning) {
    defaults.set("audioSwitchEnabled", true);
    defaults.set("clamshellAudioDeviceUID", "headphones");
    auto& c = make();
    // The devices are set before the start, with the speakers in use, so that closing has
    // something to switch from and opening something to return to.
    services.audio->deviceUIDs = {"speakers", "headphones"};
    services.audio->currentUID = "speakers";
    c.start();
    c.appState().hooks = std::vector<LidHook>{controllerShortcutHook("Dock", LidEvent::lidClose)};
    // Cleared so that the list below begins with the closing of the lid.
    log.clear();

    mac.setLidClosed(true);
    loop.advance(2);
    // The hooks run from their own task, after the audio switch and the mission start.
    std::vector<std::string> closing{"audio.switchOutputDevice(headphones)", "companion.notifyMissionChange",
                                     "hooks.run.Lid Close"};
    EXPECT_EQ(log.calls, closing);
    ASSERT_EQ(services.hooks->runs.size(), 1u);
    EXPECT_EQ(services.hooks->runs[0].first.at(0).name, "Dock");
    auto mission = c.activeMission();
    ASSERT_TRUE(mission);
    EXPECT_EQ(mission->name, "Lid mission");
    EXPECT_EQ(mission->origin, MissionOrigin::system);
    EXPECT_EQ(mission->leaseMode, MissionLeaseMode::rollingUntilStopped);
    // The mission began in this same moment of virtual time, so its rolling lease ends exactly 600
    // s from the present clock.
    EXPECT_EQ(mission->lease->expiresAt, clock.now() + 600);
    EXPECT_TRUE(c.appState().isManuallyActivated);

    log.clear();
    mac.setLidClosed(false);
    loop.advance(2);
    std::vector<std::string> opening{"audio.switchOutputDevice(speakers)", "hooks.run.Lid Open"};
    EXPECT_EQ(log.calls, opening);
    // The remembered device is dropped once it has been restored, so that a later opening does not
    // switch to it again.
    EXPECT_FALSE(services.audio->previousUID);
    // Opening the lid ends nothing: the same mission goes on.
    EXPECT_EQ(c.activeMission()->id, mission->id);
    EXPECT_FALSE(c.appState().isLidClosed);

    // No change, no handler.
    log.clear();
    // Two more polls see an unchanged lid, and neither audio nor hooks may be touched.
    loop.advance(4);
    EXPECT_TRUE(log.calls.empty());
}

TEST_F(ZolvatControllerTests, ClosingTheLidStartsNothingWhileManualOrWhenSwitchedOff) {
    defaults.set("audioSwitchEnabled", true);  // but no device chosen: no switch
    auto& c = started();
    ASSERT_EQ(c.startMission(30, MissionOrigin::manual), std::nullopt);
    auto manual = *c.activeMission();
    log.clear();
    mac.setLidClosed(true);
    loop.advance(2);
    // Closing still runs the hooks but calls nothing else: no audio switch without a chosen
    // device, and no notice of a mission change.
    EXPECT_EQ(log.calls, std::vector<std::string>{"hooks.run.Lid Close"});
    EXPECT_EQ(c.activeMission()->id, manual.id);
    // The person's mission keeps its own end. Closing the lid must neither renew its lease nor
    // turn it into a rolling one.
    EXPECT_EQ(c.activeMission()->lease->expiresAt, manual.lease->expiresAt);

    c.endMission();
    defaults.set("autoActivateOnLidClose", false);
    // The lid has to be opened first, because only a change counts and it is still closed from
    // above.
    mac.setLidClosed(false);
    loop.advance(2);
    mac.setLidClosed(true);
    loop.advance(2);
    EXPECT_FALSE(c.activeMission());
    // One run each for close, open and close, so switching off the automatic mission does not
    // switch off the hooks.
    EXPECT_EQ(services.hooks->runs.size(), 3u);
}

// While another user's session is at the machine the lid is theirs: no hook of this user runs and
// no mission starts, on a close or an open; back at the machine, the next change runs its hooks.
TEST_F(ZolvatControllerTests, TheLidRunsNoHookAndStartsNothingWhileTheSessionIsSwitchedAway) {
    auto& c = started();
    c.appState().hooks = std::vector<LidHook>{controllerShortcutHook("Dock", LidEvent::lidClose),
                                              controllerShortcutHook("Undock", LidEvent::lidOpen)};
    services.presence->presence = PresenceState::sessionInactive;
    log.clear();
    // Three changes, ending with a closed lid. The state follows each of them although nothing
    // else happens, so the lid is known when the session returns.
    for (bool closed : {true, false, true}) {
        mac.setLidClosed(closed);
        loop.advance(2);
        EXPECT_EQ(c.appState().isLidClosed, closed);
    }
    EXPECT_TRUE(services.hooks->runs.empty());
    EXPECT_FALSE(c.activeMission());
    // The empty log also rules out audio switches and companion notices, not just hooks and
    // missions.
    EXPECT_EQ(log.calls, std::vector<std::string>{});

    services.presence->presence = PresenceState::active;
    mac.setLidClosed(false);
    loop.advance(2);
    // Exactly one run, for the opening that just happened: changes made while the session was away
    // are not made up for later.
    ASSERT_EQ(services.hooks->runs.size(), 1u);
    EXPECT_EQ(services.hooks->runs[0].second, LidEvent::lidOpen);
    EXPECT_FALSE(c.activeMission());
}

TEST_F(ZolvatControllerTests, ClosingTheLidTurnsAnAutomationMissionIntoAnUntilStoppedOne) {
    auto& c = started();
    // The rules start the mission themselves here, which gives it the automation origin that the
    // closing of the lid then has to deal with.
    services.rules->delegate().ruleEngineDidUpdate(true);
    auto automation = *c.activeMission();
    ASSERT_EQ(automation.origin, MissionOrigin::automation);

    mac.setLidClosed(true);
    loop.advance(2);
    auto extended = *c.activeMission();
    // The same mission is extended, not replaced: its identity stays while its lease becomes a
    // rolling one.
    EXPECT_EQ(extended.id, automation.id);
    EXPECT_EQ(extended.leaseMode, MissionLeaseMode::rollingUntilStopped);
    EXPECT_TRUE(c.appState().isManuallyActivated);

    // Rule evaluations leave it alone now, whatever they find.
    services.rules->delegate().ruleEngineDidUpdate(true);
    // A result of false must not end the mission either, because closing the lid has taken it out
    // of the rules' hands.
    services.rules->delegate().ruleEngineDidUpdate(false);
    EXPECT_EQ(c.activeMission()->id, automation.id);
    EXPECT_EQ(c.activeMission()->leaseMode, MissionLeaseMode::rollingUntilStopped);
}

}  // namespace
}  // namespace zolvat
