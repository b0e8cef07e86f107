// Missions meeting the rules: the real controller, mission flow, rule engine and battery and
// thermal monitors on virtual time, over the simulated Mac's lid, power sources, thermal state and
// running applications, with logind's mock holding the keep-awake lock. Each row drives one
// meeting and checks the mission, the lock, the receipts and the notifications it leaves.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ZolvatController.hpp"
#include "app/automation/RuleConditionEvaluators.hpp"
#include "app/automation/RuleEngine.hpp"
#include "app/monitors/BatteryMonitor.hpp"
#include "app/monitors/ThermalMonitor.hpp"
#include "platform/linux/LidSwitchLock.hpp"
#include "platform/linux/LogindPowerAssertionService.hpp"
#include "platform/linux/MessageBus.hpp"
#include "platform/sim/SimulatedMac.hpp"
#include "tests/app/ControllerFixture.hpp"
#include "tests/core/sentinel/SentinelFixtures.hpp"
#include "tests/support/PrivateMessageBus.hpp"
#include "tests/support/WaitUntil.hpp"

namespace zolvat {
namespace {


// The rule's configuration and the simulated list of running applications both take this
// identifier, so starting the editor is what makes the rule hold.
constexpr const char* kEditor = "org.example.editor";

// The maximum is fixed at 100, so the current capacity is the percentage itself: batteryAt(18,
// true) describes 18% on battery power.
JSONObject batteryAt(int percent, bool onBattery) {
    return JSONObject{{"Current Capacity", percent},
                      {"Max Capacity", 100},
                      {"Power Source State", onBattery ? "Battery Power" : "AC Power"}};
}

// The keep-awake locks as the controller asks for them, with the times; the locks themselves are
// logind's mock's.
class RecordedAssertions final : public platform::PowerAssertionService {
public:
    // Both references are borrowed, so the wrapped service and the clock must outlive the
    // recorder; kill() resets the recorder before the service for that reason.
    RecordedAssertions(platform::PowerAssertionService& held, const Clock& clock) : held_(held), clock_(clock) {}
    std::optional<platform::PowerAssertionID> createAssertionWithName(std::string_view type, int level,
                                                                      std::string_view name) override {
        auto id = held_.createAssertionWithName(type, level, name);
        // A refused request leaves the count alone, since there is no lock whose release would
        // bring it down again.
        if (id) change(+1);
        return id;
    }
    void releaseAssertion(platform::PowerAssertionID id) override {
        held_.releaseAssertion(id);
        // Every release counts as one lock less, so the count is right as long as the caller
        // releases an identifier once, and one it was given here.
        change(-1);
    }
    // Passed through uncounted: a declared activity is not a lock whose absence could make a gap.
    std::optional<platform::PowerAssertionID> declareUserActivity(std::string_view name,
                                                                  platform::UserActivityType type) override {
        return held_.declareUserActivity(name, type);
    }
    // The moments at which the last lock went and a new one came after it.
    const std::vector<Date>& gaps() const { return gaps_; }

private:
    // Tells a handover from a gap by the order of calls. Taking the new lock before dropping the
    // old one moves the count 1, 2, 1 and records nothing. Dropping first moves it 1, 0, 1: the 0
    // notes the time, and the step back to 1 files that time as a gap. A last release with nothing
    // after it is not a gap.
    void change(int by) {
        count_ += by;
        if (count_ == 0) {
            releasedAt_ = clock_.now();
        } else if (by > 0 && count_ == 1 && releasedAt_) {
            gaps_.push_back(*releasedAt_);
        }
    }
    platform::PowerAssertionService& held_;
    const Clock& clock_;
    int count_ = 0;
    // Empty until the count first falls to zero, which keeps the very first lock from being taken
    // for the end of a gap.
    std::optional<Date> releasedAt_;
    std::vector<Date> gaps_;
};

// Public: the rows drive it from outside.
class MissionsMeetAutomationTests : public testing::ControllerFixture {
public:
    using ControllerFixture::clock;
    using ControllerFixture::loop;
    using ControllerFixture::mac;

    // The controller is made by each launch, over logind's mock.
    void SetUp() override {
        mac.setBatteryDescription(batteryAt(80, true));
        // The factories capture the fixture and build a new monitor or engine at each call, so a
        // relaunched controller gets none of its predecessor's in-memory state, while the loop,
        // the clock and the simulated machine carry on.
        services.thermalFactory = [this] {
            return std::make_unique<ThermalMonitor>(loop, mac.processInfoService(), mac.userNotificationCenter());
        };
        services.batteryFactory = [this] {
            return std::make_unique<BatteryMonitor>(loop, mac.powerSourceService(), mac.processInfoService(),
                                                    mac.userNotificationCenter());
        };
        services.ruleEngineFactory = [this](AppState& appState, RuleEngineDelegate& delegate) {
            // The activity sampler gets two readers without a value and the last evaluator
            // argument answers false at once, so neither feeds the rules anything from the host
            // that runs the test. The one rule used here depends on the workspace's running
            // applications.
            auto unread = []() -> std::optional<std::int64_t> { return std::nullopt; };
            auto evaluators = std::make_unique<RuleConditionEvaluators>(
                mac.workspace(), clock, ActivitySampler(clock, unread, unread),
                [](std::function<void(bool)> completion) { completion(false); });
            return std::make_unique<RuleEngine>(loop, appState, delegate, std::move(evaluators));
        };
    }
    // The controller goes before the logind connection it holds its lock through.
    void TearDown() override { kill(); }

    // A process of the application: its own connection to logind, a controller over the
    // folders that the last one left.
    ZolvatController& launch() {
        // Killing first makes launch() on a running application the whole of a kill -9 and a
        // relaunch, which is how the rows use it. The support folder, the defaults and the clock
        // are kept, so what the new controller knows of the old mission comes from what was
        // stored.
        kill();
        std::string failure;
        system = platform::MessageBus::connect(platform::MessageBus::Kind::system, systemBus.address(), failure);
        assertions = std::make_unique<platform::LogindPowerAssertionService>(system.get(), "");
        recorded = std::make_unique<RecordedAssertions>(*assertions, clock);
        // The lid lock is built on the logind service itself and not on the recorder, so what it
        // takes there never enters the gap count.
        lidSwitch = std::make_unique<platform::LidSwitchLock>(system.get(), *assertions);
        controller = std::make_unique<ZolvatController>(ZolvatControllerEnvironment{
            loop, defaults, *recorded, mac.registryService(), services, support, {}, &mac.workspace()});
        // The callback looks the controller up when it is called, so it must not run while the
        // controller is null. kill() resets the controller and then this lock without running the
        // loop in between.
        lidSwitch->follow(loop, [this] { return controller->appState().actsOnLidClose(); });
        controller->start();
        observeLid();
        loop.advance(1);
        return *controller;
    }
    // kill -9: no termination runs; the locks go with the process's logind connection.
    void kill() {
        // The order is the reverse of launch(): the controller uses the recorder, the recorder and
        // the lid lock use the logind service, and the service uses the connection. Resetting an
        // empty pointer does nothing, so a row may kill the application and TearDown may do it
        // again.
        controller.reset();
        lidSwitch.reset();
        recorded.reset();
        assertions.reset();
        system.reset();
    }
    // The lid as the platform reads it at each of the application's checks.
    void observeLid() {
        // A property that is missing or not a boolean counts as an open lid.
        auto closed = mac.registryService().copyProperty("AppleACPIPlatformExpert", "AppleClamshellState");
        lidSwitch->lidObserved(closed && closed->isBool() && closed->asBool());
    }
    // A sleep of `seconds`: announced, nothing runs meanwhile, and the wake finds every timer due.
    void sleep(double seconds) {
        // The loop is drained after the announcement so that the application has handled it before
        // time jumps. Moving the clock and not the loop is what makes this a sleep:
        // loop.advance(seconds) would run the timers along the way, whereas here they are found
        // overdue together after the wake is posted.
        mac.post(platform::SimulatedMac::Notification::willSleep);
        loop.runUntilIdle();
        clock.advance(seconds);
        mac.post(platform::SimulatedMac::Notification::didWake);
        loop.advance(0);
    }
    // An announced power-off, the termination at its SIGTERM, and the next boot's start.
    void powerOff() {
        // The loop is drained before the termination, so the mission can end on the announcement
        // and be dated to it. The minute passes with no controller alive, and launch() adds one
        // more second, so an end dated at the next start would be 61 seconds late.
        mac.post(platform::SimulatedMac::Notification::willPowerOff);
        loop.runUntilIdle();
        controller->applicationTerminated();
        kill();
        clock.advance(60);
        launch();
    }
    using ControllerFixture::c;

    // A fresh machine and a fresh application over the row's own folder, with the rule in place
    // and the editor not running.
    void beginRow(const std::string& name, bool onBattery) {
        // The folder must be chosen before launch(), which hands it to the controller. The
        // machine's state is also reset first, because the simulated Mac is shared by the rows and
        // a lid, temperature or battery left by the previous one would otherwise be the new
        // controller's first reading. The rule comes after the launch, and ten seconds pass with
        // the editor absent, so a row starts from a rule that does not hold.
        support = folder.path() / name;
        mac.clearUserNotifications();
        mac.setBatteryDescription(batteryAt(80, onBattery));
        mac.setThermalState(0);
        mac.setLidClosed(false);
        setEditorRunning(false);
        launch();
        addEditorRule();
        loop.advance(10);
    }
    // The rule "Editor", holding while the editor runs.
    void addEditorRule() {
        // Assigning the whole vector replaces whatever rules the launch brought in, so this is the
        // only one. The identifier is random, so it differs from row to row.
        c().appState().rules = std::vector<AutomationRule>{
            AutomationRule{UUID::random(), "Editor", RuleType::app, true, {AppRuleConfig{{kEditor}, {"Editor"}}}}};
    }
    void setEditorRunning(bool running) {
        mac.setRunningApplicationBundleIdentifiers(running ? std::vector<std::string>{kEditor}
                                                           : std::vector<std::string>{});
    }
    // The editor starts, and the rules' next round starts their mission.
    void letTheRuleHold() {
        setEditorRunning(true);
        loop.advance(20);
        // A fatal failure returns from this helper but not from the row that called it; the loops
        // over the rows look for it once the row's function has come back.
        ASSERT_EQ(c().activeMission()->origin, MissionOrigin::automation);
    }
    void closeLid(bool closed) {
        mac.setLidClosed(closed);
        loop.advance(2);  // the lid poll
        // There is no lid lock between a kill and the next launch. The observation comes after the
        // poll, so the controller has had its chance to react to the lid before the lock is told
        // of it.
        if (lidSwitch) observeLid();
        loop.runUntilIdle();
    }

    // Counts an inhibitor whose list of inhibited actions begins with sleep and whose mode is
    // block. A delay inhibitor merely postpones a sleep, and one that begins with the lid switch
    // is not the keep-awake lock, so neither matches.
    bool listsKeepAwakeLock() const {
        for (const auto& [what, who, why, mode] : testing::listedInhibitors(logind)) {
            if (what.rfind("sleep", 0) == 0 && mode == "block") return true;
        }
        return false;
    }
    // logind drops a released lock once it sees its descriptor closed, a moment later.
    bool lockIs(bool held) const {
        // The mock answers outside the virtual clock, so this waits up to five seconds of real
        // time for the listing to agree and returns false if it never does. Virtual time stands
        // still meanwhile.
        return testing::waitUntil([&] { return listsKeepAwakeLock() == held; }, std::chrono::seconds(5));
    }
    // Sampled every 30 s over `seconds`: the lock is held, or not, throughout.
    void expectLockThroughout(bool held, double seconds, const std::string& label) {
        // Whole steps are taken and the first sample comes after 30 s, not at the start. Asked for
        // 60 it looks at 30 and 60; asked for 250 it looks eight times and stops at 240, so the
        // clock moves 240 s and not 250.
        constexpr double kStep = 30;
        for (double passed = kStep; passed <= seconds; passed += kStep) {
            loop.advance(kStep);
            ASSERT_TRUE(lockIs(held)) << label << " after " << passed << " s";
            // Logind's listing and the sleep engine's own view are both checked, since a lock that
            // leaked or was lost would make the two disagree.
            ASSERT_EQ(c().sleepEngine().isAssertionActive(), held) << label << " after " << passed << " s";
        }
    }
    // A completion becomes "completed" whatever reason it carries; another outcome gives its
    // reason, or an empty string where it has none. The order is that of the runtime's receipts,
    // and the rows compare the list exactly.
    std::vector<std::string> receiptReasons() {
        std::vector<std::string> reasons;
        for (const auto& receipt : c().missionRuntime().value().receipts()) {
            reasons.push_back(receipt.outcome == MissionOutcome::completed ? "completed" : receipt.reason.value_or(""));
        }
        return reasons;
    }
    std::vector<std::string> notificationBodies() const {
        std::vector<std::string> bodies;
        for (const auto& request : mac.userNotifications()) bodies.push_back(request.body);
        return bodies;
    }

    std::filesystem::path support = folder.path();  // the row's own Application Support
    // The bus is declared before the mock and the connection, so it is destroyed after them. The
    // controller belongs to the base fixture and would outlive all these members, which is why
    // TearDown must reset it first.
    testing::PrivateMessageBus systemBus;
    testing::DBusMockService logind{systemBus, testing::DBusMockService::logind};
    std::unique_ptr<platform::MessageBus> system;
    std::unique_ptr<platform::LogindPowerAssertionService> assertions;
    std::unique_ptr<RecordedAssertions> recorded;
    std::unique_ptr<platform::LidSwitchLock> lidSwitch;
};

// What a row leaves at its end.
struct Outcome {
    std::optional<MissionOrigin> holder;  // none: no mission
    std::optional<MissionLeaseMode> leaseMode;
    bool lockHeld = false;
    std::vector<std::string> receipts;
    std::vector<std::string> notifications;
};

struct Row {
    const char* name;
    // The fixture arrives as a parameter, so the rows' functions capture nothing and the table can
    // be built before any row has launched a controller.
    std::function<void(MissionsMeetAutomationTests&)> drive;
    Outcome outcome;
};

// Long enough for a battery poll and the rules' next round, also at the slower pace the energy
// guardian takes on a low battery.
constexpr double kBatteryPolls = 250;
// Rules' missions and timed starts have a fixed lease; a start of 0 minutes and the lid's mission
// have a rolling one. The mode therefore shows whether a takeover really changed the mission.
constexpr auto kFixed = MissionLeaseMode::fixed;
constexpr auto kRolling = MissionLeaseMode::rollingUntilStopped;
// The battery text differs by whether a mission was ended or there was none to end. The percentage
// is part of it, so the rows that expect either text go down to exactly 10.
const std::string kLowBattery = "Battery at 10%. Releasing sleep prevention to conserve power.";
const std::string kLowBatteryHoldingNothing = "Battery at 10%. Zolvat is not keeping the computer awake.";
const std::string kThermalCritical = "Temperature critical. Releasing sleep prevention for safety.";

TEST_F(MissionsMeetAutomationTests, EachMeetingLeavesTheMissionTheLockAndTheHistoryItShould) {
    using T = MissionsMeetAutomationTests;
    const Row rows[] = {
        {"the rule's own mission",
         [](T& t) {
             t.setEditorRunning(true);
             t.loop.advance(300);
             EXPECT_EQ(t.c().activeMission()->name, "Editor");
         },
         {MissionOrigin::automation, kFixed, true, {}, {}}},
        {"the rule clears",
         [](T& t) {
             // The rule's clearing ends its mission as a completion, so the receipt says
             // "completed" and not a reason for a stop.
             t.letTheRuleHold();
             t.setEditorRunning(false);
             t.expectLockThroughout(false, 60, "cleared");
         },
         {std::nullopt, std::nullopt, false, {"completed"}, {}}},
        {"a manual start takes the rule's mission over and the rule's clearing leaves it",
         [](T& t) {
             t.letTheRuleHold();
             // No value means that the start was not refused. The takeover leaves no receipt,
             // because the rule's mission changes hands and does not end; after that the rule's
             // clearing has nothing of its own to finish.
             ASSERT_EQ(t.c().startMission(0, MissionOrigin::manual), std::nullopt);
             t.setEditorRunning(false);
             t.expectLockThroughout(true, 900, "manual");
         },
         {MissionOrigin::manual, kRolling, true, {}, {}}},
        {"a timed start over the rule's mission hands back to the rule when it runs out",
         [](T& t) {
             t.letTheRuleHold();
             ASSERT_EQ(t.c().startMission(1, MissionOrigin::shortcut), std::nullopt);
             EXPECT_EQ(t.c().activeMission()->origin, MissionOrigin::shortcut);
             // The rule's lease ended later than the minute asked for; that end holds.
             EXPECT_GT(t.c().activeMission()->lease->expiresAt, t.clock.now() + 60);
             t.expectLockThroughout(true, 600, "timed over rule");
             // After ten minutes the mission bears the rule's name again, and the one receipt is
             // the timed mission's.
             EXPECT_EQ(t.c().activeMission()->name, "Editor");
         },
         {MissionOrigin::automation, kFixed, true, {"expiredLease"}, {}}},
        {"a timed mission running out while the rule holds hands over at once",
         [](T& t) {
             ASSERT_EQ(t.c().startMission(1, MissionOrigin::shortcut), std::nullopt);
             t.setEditorRunning(true);
             // The minute runs out at the second sample, 60 s in, so the lock is checked right at
             // the handover as well as after it.
             t.expectLockThroughout(true, 300, "timer then rule");
         },
         {MissionOrigin::automation, kFixed, true, {"expiredLease"}, {}}},
        {"an agent's mission running out while the rule holds hands over at once",
         [](T& t) {
             t.setEditorRunning(true);
             ASSERT_EQ(t.c().startMission(2, MissionOrigin::mcp, "Agent"), std::nullopt);
             t.expectLockThroughout(true, 300, "agent then rule");
         },
         {MissionOrigin::automation, kFixed, true, {"expiredLease"}, {}}},
        {"a sentinel's mission is the sentinel's while the rule holds, and its lease's end hands over",
         [](T& t) {
             t.setEditorRunning(true);
             // The outer optional tells whether the callback has run and the inner pointer whether
             // it brought an error, so success is a value that is present and null.
             std::optional<std::exception_ptr> armed;
             // The signal "done" is not raised in this row, so the one-minute lease is what ends
             // the mission. The first 30 s are therefore still the sentinel's, and the handover
             // falls inside the longer watch that follows.
             t.c().armSentinel("Render finished", {testing::signalClause(UUID::random(), "done")},
                               SentinelAction::finishMission, false, Minutes(1),
                               [&](std::exception_ptr error) { armed = error; });
             t.loop.runUntilIdle();
             ASSERT_TRUE(armed.has_value() && *armed == nullptr);
             t.expectLockThroughout(true, 30, "sentinel");
             EXPECT_EQ(t.c().activeMission()->origin, MissionOrigin::sentinel);
             t.expectLockThroughout(true, 300, "sentinel then rule");
         },
         {MissionOrigin::automation, kFixed, true, {"expiredLease"}, {}}},
        {"a person's stop holds the rule back until it clears",
         [](T& t) {
             t.letTheRuleHold();
             t.c().stopMission("userRequestedStop");
             t.expectLockThroughout(false, 120, "stopped");
             t.setEditorRunning(false);
             // The rules need a round with the editor gone to see the rule clear. Switching it off
             // and on without letting time pass would look like one unbroken hold, and the stop
             // would still keep the rule back.
             t.loop.advance(10);
             t.setEditorRunning(true);
             t.loop.advance(10);
         },
         {MissionOrigin::automation, kFixed, true, {"userRequestedStop"}, {}}},
        {"the lid takes the rule's mission over, and the rule's clearing and the lid's opening leave it",
         [](T& t) {
             t.letTheRuleHold();
             t.closeLid(true);
             EXPECT_EQ(t.c().activeMission()->name, "Lid mission");
             t.setEditorRunning(false);
             t.closeLid(false);
             t.expectLockThroughout(true, 900, "lid over rule");
         },
         {MissionOrigin::system, kRolling, true, {}, {}}},
        {"the lid's mission over the rule survives kill -9 and a relaunch with the lid closed",
         [](T& t) {
             t.letTheRuleHold();
             t.closeLid(true);
             // With the editor gone, the relaunched rule cannot be what holds the lock, so the row
             // tests the lid's mission alone.
             t.setEditorRunning(false);
             t.loop.advance(20);
             t.launch();
             t.expectLockThroughout(true, 900, "relaunched lid");
         },
         {MissionOrigin::system, kRolling, true, {}, {}}},
        {"the rule's mission after kill -9 is renewed by the relaunched rules",
         [](T& t) {
             t.letTheRuleHold();
             // The identifier tells a mission that was resumed from a new one with the same name,
             // which the other checks could not tell apart.
             auto id = t.c().activeMission()->id;
             t.launch();
             t.expectLockThroughout(true, 300, "relaunched rule");
             EXPECT_EQ(t.c().activeMission()->id, id);
         },
         {MissionOrigin::automation, kFixed, true, {}, {}}},
        {"a timed mission after kill -9 runs to its end, then the rule takes over",
         [](T& t) {
             ASSERT_EQ(t.c().startMission(5, MissionOrigin::manual), std::nullopt);
             t.setEditorRunning(true);  // the rules leave the manual mission alone
             t.loop.advance(20);
             t.launch();
             EXPECT_EQ(t.c().activeMission()->origin, MissionOrigin::manual);
             // The five minutes count from the first start. Twenty seconds and the launch's one
             // second are gone already, so the lease ends 279 s into this watch, between the
             // samples at 270 and 300, and a relaunch that began the timer afresh would show in
             // neither the holder nor the lock but would still end inside it.
             t.expectLockThroughout(true, 600, "relaunched timer");
         },
         {MissionOrigin::automation, kFixed, true, {"expiredLease"}, {}}},
        {"a lid close over a manual mission changes nothing",
         [](T& t) {
             ASSERT_EQ(t.c().startMission(30, MissionOrigin::manual), std::nullopt);
             // Unlike a rule's mission, a manual one is not taken over by the lid: it keeps its
             // origin and its fixed lease.
             t.closeLid(true);
             t.closeLid(false);
         },
         {MissionOrigin::manual, kFixed, true, {}, {}}},
        {"on battery below the floor the rule holds nothing and is told once",
         [](T& t) {
             t.mac.setBatteryDescription(batteryAt(10, true));
             t.loop.advance(kBatteryPolls);
             t.setEditorRunning(true);
             t.expectLockThroughout(false, 120, "below the floor");
             // Back above the floor, but not yet by the recovery margin.
             t.mac.setBatteryDescription(batteryAt(18, true));
             t.expectLockThroughout(false, kBatteryPolls, "inside the margin");
             // At 18% the rule was still refused and at 20% it is accepted, so the recovery point
             // on battery lies above 18 and no higher than 20. The dip gives one notice although
             // the rule was held back throughout.
             t.mac.setBatteryDescription(batteryAt(20, true));
             t.loop.advance(kBatteryPolls);
         },
         {MissionOrigin::automation, kFixed, true, {}, {kLowBatteryHoldingNothing}}},
        {"plugged in under the floor, a start is accepted before the next reading",
         [](T& t) {
             t.mac.setBatteryDescription(batteryAt(10, true));
             t.loop.advance(kBatteryPolls);
             t.mac.setBatteryDescription(batteryAt(10, false));
             // No time passes between plugging in and this start, so the battery monitor's last
             // poll still saw 10% on battery. The start can succeed only if the power source is
             // read again for it.
             EXPECT_EQ(t.c().startMission(30, MissionOrigin::manual), std::nullopt);
         },
         {MissionOrigin::manual, kFixed, true, {}, {kLowBatteryHoldingNothing}}},
        {"a lid closed under the floor is held once the charger is in, the lid still closed",
         [](T& t) {
             t.mac.setBatteryDescription(batteryAt(10, true));
             t.loop.advance(kBatteryPolls);
             t.closeLid(true);
             ASSERT_FALSE(t.c().activeMission());
             // The lid is not moved again, so its mission has to come from the state of the lid
             // and not from the moment of closing.
             t.mac.setBatteryDescription(batteryAt(10, false));
             t.loop.advance(kBatteryPolls);
         },
         {MissionOrigin::system, kRolling, true, {}, {kLowBatteryHoldingNothing}}},
        {"the battery floor ends the rule's mission once and keeps the rule off until the charger",
         [](T& t) {
             t.letTheRuleHold();
             t.mac.setBatteryDescription(batteryAt(10, true));
             t.loop.advance(kBatteryPolls);
             EXPECT_FALSE(t.c().activeMission());
             t.expectLockThroughout(false, 180, "after the floor");
             // 12% is below the 18% that was not enough on battery, so it is the charger and not
             // the charge that lets the rule back.
             t.mac.setBatteryDescription(batteryAt(12, false));
             t.loop.advance(kBatteryPolls);
         },
         {MissionOrigin::automation, kFixed, true, {"lowBattery"}, {kLowBattery}}},
        {"the battery floor ends a manual mission and the rule does not take the Mac back",
         [](T& t) {
             ASSERT_EQ(t.c().startMission(0, MissionOrigin::manual), std::nullopt);
             t.setEditorRunning(true);
             t.mac.setBatteryDescription(batteryAt(10, true));
             t.loop.advance(kBatteryPolls);
             // The rule has held since the editor started, yet the end of the manual mission must
             // not hand over to it as a lease's end would: the floor applies to both.
             t.expectLockThroughout(false, 180, "manual below the floor");
         },
         {std::nullopt, std::nullopt, false, {"lowBattery"}, {kLowBattery}}},
        {"a critical thermal state ends the rule's mission once and keeps the rule off until it cools",
         [](T& t) {
             t.letTheRuleHold();
             // State 3 is critical and 2 is serious in the platform's numbering. One second is
             // enough here, where the battery rows wait for a poll.
             t.mac.setThermalState(3);
             t.loop.advance(1);
             EXPECT_FALSE(t.c().activeMission());
             // The refusal covers a person's start too, and it leaves neither a receipt nor a
             // second notice.
             EXPECT_EQ(t.c().startMission(0, MissionOrigin::manual),
                       MissionStartRefusal::of(MissionStartRefusal::Case::thermalCritical));
             t.expectLockThroughout(false, 360, "critical");
             t.mac.setThermalState(2);
             t.loop.advance(20);
         },
         {MissionOrigin::automation, kFixed, true, {"criticalThermalPressure"}, {kThermalCritical}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The row's index names its folder, so no row finds missions stored by another. Rows begin
        // on battery at 80%, where a drop in charge alone can reach the floor.
        beginRow(std::to_string(&row - rows), true);
        ASSERT_FALSE(c().activeMission());

        row.drive(*this);
        // An ASSERT inside the row's function ends that function but not this test, so the failure
        // is looked for here before the outcome is compared.
        if (::testing::Test::HasFatalFailure()) return;

        const Outcome& expected = row.outcome;
        auto mission = c().activeMission();
        EXPECT_EQ(mission ? std::optional(mission->origin) : std::nullopt, expected.holder);
        EXPECT_EQ(mission ? std::optional(mission->leaseMode) : std::nullopt, expected.leaseMode);
        EXPECT_TRUE(lockIs(expected.lockHeld));
        EXPECT_EQ(c().sleepEngine().isAssertionActive(), expected.lockHeld);
        EXPECT_EQ(receiptReasons(), expected.receipts);
        // Only the safety notices; none repeats.
        std::vector<std::string> notices;
        for (const auto& body : notificationBodies()) {
            // Other notifications may be posted along the way and are passed over. A repeated
            // safety notice would lengthen the list and fail the comparison.
            if (body.starts_with("Battery at ") || body.starts_with("Temperature critical")) notices.push_back(body);
        }
        EXPECT_EQ(notices, expected.notifications);
        kill();
    }
}

// Every holder of the Mac through the machine's own changes: a sleep shorter than the rolling
// lease's renewal lead, one between the lead and the lease, one longer than every lease, an
// announced power-off and kill -9, with the lid open and closed. The holder, the receipts and
// their ends, the keep-awake lock without a gap, and the lid's own lock where the lid is closed.
TEST_F(MissionsMeetAutomationTests, EveryHolderThroughSleepPowerOffAndKillHoldsAndEndsWhenItShould) {
    using T = MissionsMeetAutomationTests;
    struct Holder {
        const char* name;
        std::function<void(T&)> start;
    };
    const Holder holders[] = {
        {"until stopped", [](T& t) { ASSERT_EQ(t.c().startMission(0, MissionOrigin::manual), std::nullopt); }},
        {"10-minute timer", [](T& t) { ASSERT_EQ(t.c().startMission(10, MissionOrigin::manual), std::nullopt); }},
        {"lid", [](T& t) { t.closeLid(true); }},
        {"rule", [](T& t) { t.letTheRuleHold(); }},
        {"rule and 1-minute timer",
         [](T& t) {
             t.letTheRuleHold();
             // The rule's mission must exist before the timer starts, so that the timer takes it
             // over; a receipt for its end then belongs to the timer.
             ASSERT_EQ(t.c().startMission(1, MissionOrigin::shortcut), std::nullopt);
         }},
    };
    // The values index eventNames for the row's label, so both lists must keep the same order.
    enum class Event { none, sleepInsideLead, sleepInsideLease, sleepPastLease, powerOff, kill };
    struct Expected {
        std::optional<MissionOrigin> holder;
        std::vector<std::string> receipts;  // reasons, "completed" for a completion
    };
    struct Row {
        int holder;  // index into holders
        Event event;
        bool lidClosed;
        Expected expected;
    };
    constexpr auto manual = MissionOrigin::manual;
    constexpr auto lid = MissionOrigin::system;
    constexpr auto rules = MissionOrigin::automation;
    constexpr auto shortcut = MissionOrigin::shortcut;
    const std::string expired = "expiredLease";
    const std::string stopped = "userRequestedStop";
    // The results follow from the durations. A 10-minute timer outlasts a 450-s sleep but not one
    // of 660 s. A minute's timer over the rule has run out after 150 s and the final 30, yet still
    // holds after a kill, where about 31 s have passed. A manual or lid mission that was stopped
    // at a power-off does not come back, while a rule that still holds starts a new one.
    const std::vector<Row> rows = {
        {0, Event::none, false, {manual, {}}},
        {0, Event::sleepInsideLead, false, {manual, {}}},
        {0, Event::sleepInsideLease, false, {manual, {}}},
        {0, Event::sleepPastLease, false, {manual, {}}},
        {0, Event::sleepPastLease, true, {manual, {}}},
        {0, Event::powerOff, false, {std::nullopt, {stopped}}},
        {0, Event::powerOff, true, {std::nullopt, {stopped}}},
        {0, Event::kill, true, {manual, {}}},
        {1, Event::none, false, {manual, {}}},
        {1, Event::sleepInsideLease, false, {manual, {}}},
        {1, Event::sleepPastLease, false, {std::nullopt, {expired}}},
        // The closed lid's mission takes over at the timer's end.
        {1, Event::sleepPastLease, true, {lid, {expired}}},
        {1, Event::powerOff, false, {std::nullopt, {stopped}}},
        {1, Event::kill, false, {manual, {}}},
        {2, Event::none, true, {lid, {}}},
        {2, Event::sleepInsideLead, true, {lid, {}}},
        {2, Event::sleepInsideLease, true, {lid, {}}},
        {2, Event::sleepPastLease, true, {lid, {}}},
        {2, Event::powerOff, true, {std::nullopt, {stopped}}},
        {2, Event::kill, true, {lid, {}}},
        // The rule that holds on both sides of a sleep keeps its one mission.
        {3, Event::none, false, {rules, {}}},
        {3, Event::sleepInsideLead, false, {rules, {}}},
        {3, Event::sleepPastLease, false, {rules, {}}},
        {3, Event::sleepPastLease, true, {lid, {}}},
        {3, Event::kill, false, {rules, {}}},
        // After the power-off the next boot's rules hold again with a mission of their own.
        {3, Event::powerOff, false, {rules, {stopped}}},
        {4, Event::none, false, {rules, {expired}}},
        {4, Event::none, true, {lid, {expired}}},
        {4, Event::sleepInsideLead, false, {rules, {expired}}},
        {4, Event::sleepPastLease, false, {rules, {expired}}},
        {4, Event::sleepPastLease, true, {lid, {expired}}},
        {4, Event::kill, false, {shortcut, {}}},
        {4, Event::powerOff, false, {rules, {stopped}}},
    };
    const char* eventNames[] = {"no sleep", "a 200-s sleep", "a 450-s sleep", "a 660-s sleep", "a power-off",
                                "kill -9"};
    for (const Row& row : rows) {
        const Holder& holder = holders[row.holder];
        std::string label = std::string(holder.name) + ", " + eventNames[static_cast<int>(row.event)] + ", lid " +
                            (row.lidClosed ? "closed" : "open");
        SCOPED_TRACE(label);
        // On mains power at 80% the battery plays no part, so a row's result depends on the event
        // and the lid alone.
        beginRow("sleep" + std::to_string(&row - rows.data()), false);
        ASSERT_FALSE(c().activeMission());

        holder.start(*this);
        if (::testing::Test::HasFatalFailure()) return;
        // The lid closes after the holder has started, so it takes over a rule's mission at once
        // but leaves a timer to run out. The lid holder has closed it already.
        if (row.lidClosed && !mac.isLidClosed()) closeLid(true);
        // Read after the lid has closed and before the event, so this is the lease that the event
        // meets; a receipt for an expired lease must carry this very end, however late the wake
        // came.
        const Date leaseEnd = c().activeMission()->lease->expiresAt;
        const auto firstMission = c().activeMission()->id;
        // Taken before the switch, because powerOff() moves the clock on. The announcement is
        // posted at this moment.
        Date eventAt = clock.now();
        bool restarted = false;
        switch (row.event) {
            case Event::none: loop.advance(150); break;
            case Event::sleepInsideLead: sleep(200); break;
            case Event::sleepInsideLease: sleep(450); break;
            case Event::sleepPastLease: sleep(660); break;
            case Event::powerOff:
                powerOff();
                restarted = true;
                break;
            case Event::kill:
                kill();
                launch();
                restarted = true;
                break;
        }
        // Gives the rules and the lid poll time to run after a wake or a relaunch, so that the
        // holder compared below is the settled one.
        loop.advance(30);

        const Expected& expected = row.expected;
        auto mission = c().activeMission();
        EXPECT_EQ(mission ? std::optional(mission->origin) : std::nullopt, expected.holder);
        const bool holds = expected.holder.has_value();
        EXPECT_TRUE(lockIs(holds));
        EXPECT_EQ(c().sleepEngine().isAssertionActive(), holds);
        // A relaunch makes a new recorder, so after a power-off or a kill this covers the time
        // since that launch. The message is evaluated only on failure, when there is a first gap
        // to print.
        EXPECT_TRUE(recorded->gaps().empty())
            << "the lock went at " << recorded->gaps().front().timeIntervalSinceReferenceDate;
        // A closed lid stays Zolvat's while a mission holds it; open, it is taken in advance.
        const bool lidLockExpected = row.lidClosed ? holds && !restarted : true;
        EXPECT_EQ(lidSwitch->isHeld(), lidLockExpected);
        // The same identifier shows that the rule's mission went on through the sleep and was not
        // ended and started again. Rows where the lid took over or the application restarted are
        // left out.
        if (row.expected.holder == rules && row.holder == 3 && !restarted) EXPECT_EQ(mission->id, firstMission);

        const auto& receipts = c().missionRuntime().value().receipts();
        EXPECT_EQ(receiptReasons(), expected.receipts);
        for (const auto& receipt : receipts) {
            // An end is dated when it happened: a lease's when it ran out, a power-off's when announced.
            const double endedAt = receipt.endedAt.timeIntervalSinceReferenceDate;
            // A receipt without a reason matches neither comparison. The times are compared
            // exactly, which works because both sides come from the same virtual clock.
            if (receipt.reason == expired) EXPECT_EQ(endedAt, leaseEnd.timeIntervalSinceReferenceDate);
            if (receipt.reason == stopped) EXPECT_EQ(endedAt, eventAt.timeIntervalSinceReferenceDate);
        }
        kill();
    }
}

}  // namespace
}  // namespace zolvat
