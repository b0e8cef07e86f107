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
#include "platform/linux/LogindPowerAssertionService.hpp"
#include "platform/linux/MessageBus.hpp"
#include "platform/sim/SimulatedMac.hpp"
#include "tests/app/ControllerFixture.hpp"
#include "tests/core/sentinel/SentinelFixtures.hpp"
#include "tests/support/PrivateMessageBus.hpp"
#include "tests/support/WaitUntil.hpp"

namespace zolvat {
namespace {


constexpr const char* kEditor = "org.example.editor";

JSONObject batteryAt(int percent, bool onBattery) {
    return JSONObject{{"Current Capacity", percent},
                      {"Max Capacity", 100},
                      {"Power Source State", onBattery ? "Battery Power" : "AC Power"}};
}

// Public: the rows drive it from outside.
class MissionsMeetAutomationTests : public testing::ControllerFixture {
public:
    using ControllerFixture::clock;
    using ControllerFixture::loop;
    using ControllerFixture::mac;

    // The controller is made by each launch, over logind's mock.
    void SetUp() override {
        mac.setBatteryDescription(batteryAt(80, true));
        services.thermalFactory = [this] {
            return std::make_unique<ThermalMonitor>(loop, mac.processInfoService(), mac.userNotificationCenter());
        };
        services.batteryFactory = [this] {
            return std::make_unique<BatteryMonitor>(loop, mac.powerSourceService(), mac.processInfoService(),
                                                    mac.userNotificationCenter());
        };
        services.ruleEngineFactory = [this](AppState& appState, RuleEngineDelegate& delegate) {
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
        kill();
        std::string failure;
        system = platform::MessageBus::connect(platform::MessageBus::Kind::system, systemBus.address(), failure);
        assertions = std::make_unique<platform::LogindPowerAssertionService>(system.get(), "");
        controller = std::make_unique<ZolvatController>(ZolvatControllerEnvironment{
            loop, defaults, *assertions, mac.registryService(), services, support});
        controller->start();
        loop.advance(1);
        return *controller;
    }
    // kill -9: no termination runs; the locks go with the process's logind connection.
    void kill() {
        controller.reset();
        assertions.reset();
        system.reset();
    }
    using ControllerFixture::c;

    // The rule "Editor", holding while the editor runs.
    void addEditorRule() {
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
        ASSERT_EQ(c().activeMission()->origin, MissionOrigin::automation);
    }
    void closeLid(bool closed) {
        mac.setLidClosed(closed);
        loop.advance(2);  // the lid poll
    }

    bool listsKeepAwakeLock() const {
        for (const auto& [what, who, why, mode] : testing::listedInhibitors(logind)) {
            if (what.rfind("sleep", 0) == 0 && mode == "block") return true;
        }
        return false;
    }
    // logind drops a released lock once it sees its descriptor closed, a moment later.
    bool lockIs(bool held) const {
        return testing::waitUntil([&] { return listsKeepAwakeLock() == held; }, std::chrono::seconds(5));
    }
    // Sampled every 30 s over `seconds`: the lock is held, or not, throughout.
    void expectLockThroughout(bool held, double seconds, const std::string& label) {
        constexpr double kStep = 30;
        for (double passed = kStep; passed <= seconds; passed += kStep) {
            loop.advance(kStep);
            ASSERT_TRUE(lockIs(held)) << label << " after " << passed << " s";
            ASSERT_EQ(c().sleepEngine().isAssertionActive(), held) << label << " after " << passed << " s";
        }
    }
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
    testing::PrivateMessageBus systemBus;
    testing::DBusMockService logind{systemBus, testing::DBusMockService::logind};
    std::unique_ptr<platform::MessageBus> system;
    std::unique_ptr<platform::LogindPowerAssertionService> assertions;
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
    std::function<void(MissionsMeetAutomationTests&)> drive;
    Outcome outcome;
};

// Long enough for a battery poll and the rules' next round, also at the slower pace the energy
// guardian takes on a low battery.
constexpr double kBatteryPolls = 250;
constexpr auto kFixed = MissionLeaseMode::fixed;
constexpr auto kRolling = MissionLeaseMode::rollingUntilStopped;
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
             t.letTheRuleHold();
             t.setEditorRunning(false);
             t.expectLockThroughout(false, 60, "cleared");
         },
         {std::nullopt, std::nullopt, false, {"completed"}, {}}},
        {"a manual start takes the rule's mission over and the rule's clearing leaves it",
         [](T& t) {
             t.letTheRuleHold();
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
             EXPECT_EQ(t.c().activeMission()->name, "Editor");
         },
         {MissionOrigin::automation, kFixed, true, {"expiredLease"}, {}}},
        {"a timed mission running out while the rule holds hands over at once",
         [](T& t) {
             ASSERT_EQ(t.c().startMission(1, MissionOrigin::shortcut), std::nullopt);
             t.setEditorRunning(true);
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
             std::optional<std::exception_ptr> armed;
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
             t.loop.advance(10);
             t.setEditorRunning(true);
             t.loop.advance(10);
         },
         {MissionOrigin::automation, kFixed, true, {"userRequestedStop"}, {}}},
        {"the lid takes the rule's mission over, and the rule's clearing and the lid's opening leave it",
         [](T& t) {
             t.letTheRuleHold();
             t.closeLid(true);
             EXPECT_EQ(t.c().activeMission()->name, "Editor");
             t.setEditorRunning(false);
             t.closeLid(false);
             t.expectLockThroughout(true, 900, "lid over rule");
         },
         {MissionOrigin::system, kRolling, true, {}, {}}},
        {"the lid's mission over the rule survives kill -9 and a relaunch with the lid closed",
         [](T& t) {
             t.letTheRuleHold();
             t.closeLid(true);
             t.setEditorRunning(false);
             t.loop.advance(20);
             t.launch();
             t.expectLockThroughout(true, 900, "relaunched lid");
         },
         {MissionOrigin::system, kRolling, true, {}, {}}},
        {"the rule's mission after kill -9 is renewed by the relaunched rules",
         [](T& t) {
             t.letTheRuleHold();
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
             t.expectLockThroughout(true, 600, "relaunched timer");
         },
         {MissionOrigin::automation, kFixed, true, {"expiredLease"}, {}}},
        {"a lid close over a manual mission changes nothing",
         [](T& t) {
             ASSERT_EQ(t.c().startMission(30, MissionOrigin::manual), std::nullopt);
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
             t.mac.setBatteryDescription(batteryAt(20, true));
             t.loop.advance(kBatteryPolls);
         },
         {MissionOrigin::automation, kFixed, true, {}, {kLowBatteryHoldingNothing}}},
        {"the battery floor ends the rule's mission once and keeps the rule off until the charger",
         [](T& t) {
             t.letTheRuleHold();
             t.mac.setBatteryDescription(batteryAt(10, true));
             t.loop.advance(kBatteryPolls);
             EXPECT_FALSE(t.c().activeMission());
             t.expectLockThroughout(false, 180, "after the floor");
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
             t.expectLockThroughout(false, 180, "manual below the floor");
         },
         {std::nullopt, std::nullopt, false, {"lowBattery"}, {kLowBattery}}},
        {"a critical thermal state ends the rule's mission once and keeps the rule off until it cools",
         [](T& t) {
             t.letTheRuleHold();
             t.mac.setThermalState(3);
             t.loop.advance(1);
             EXPECT_FALSE(t.c().activeMission());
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
        support = folder.path() / std::to_string(&row - rows);
        mac.clearUserNotifications();
        mac.setBatteryDescription(batteryAt(80, true));
        mac.setThermalState(0);
        mac.setLidClosed(false);
        setEditorRunning(false);
        launch();
        addEditorRule();
        loop.advance(10);
        ASSERT_FALSE(c().activeMission());

        row.drive(*this);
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
            if (body.starts_with("Battery at ") || body.starts_with("Temperature critical")) notices.push_back(body);
        }
        EXPECT_EQ(notices, expected.notifications);
        kill();
    }
}

}  // namespace
}  // namespace zolvat
