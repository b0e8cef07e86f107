/*
 * Runs a RuleEngine on a clock and main loop moved by hand, and checks which rule IDs it publishes
 * to the AppState and which answers its delegate receives. The fixture gives the engine a fake
 * condition evaluator and keeps a raw pointer to steer it. A test sets the fake's conditions and
 * the AppState's rules, starts the engine, then runs the loop so that a cycle takes place. The
 * fake can complete an activity sample inside the call or hold the completion back, which lets a
 * test put a stop, a restart or a rule change between a cycle's start and its end.
 */
#include "app/automation/RuleEngine.hpp"

#include <gtest/gtest.h>

#include <set>

#include "app/AppState.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat {
namespace {

class FakeEvaluators final : public RuleConditionEvaluating {
public:
    std::set<std::string> running;
    bool scheduleHolds = false;
    ActivityRuleMetrics metrics{0, 0, false};
    bool answersAtOnce = true;
    int samples = 0;
    std::vector<std::vector<ActivityRuleConfig>> sampledConfigs;
    // Held completions in the order of the samples. An answered one stays in place, so an index
    // keeps naming the same cycle for the whole test.
    std::vector<std::function<void(ActivityRuleMetrics)>> pending;

    // One running identifier is enough for the rule to hold; an empty list does not hold.
    bool isAppRuleSatisfied(const std::vector<std::string>& bundleIdentifiers) override {
        for (const auto& identifier : bundleIdentifiers) {
            if (running.contains(identifier)) return true;
        }
        return false;
    }
    bool isScheduleRuleActive(const ScheduleRuleConfig&) override { return scheduleHolds; }
    void sampleActivity(const std::vector<ActivityRuleConfig>& configs,
                        std::function<void(ActivityRuleMetrics)> completion) override {
        // Recorded before the completion is called, since with answersAtOnce the rest of the cycle
        // may run inside this call.
        ++samples;
        sampledConfigs.push_back(configs);
        if (answersAtOnce) {
            completion(metrics);
        } else {
            pending.push_back(std::move(completion));
        }
    }
    // Hands over the metrics as they are now, not as they were when the sample was asked for. An
    // index no sample has reached throws.
    void answer(std::size_t index) { pending.at(index)(metrics); }
};

class RecordingDelegate final : public RuleEngineDelegate {
public:
    // One entry for each call from the engine, so the size counts published cycles and the last
    // entry is the latest answer.
    std::vector<bool> answers;
    void ruleEngineDidUpdate(bool anyRuleActive) override { answers.push_back(anyRuleActive); }
};

// The type is set apart from the configuration, so a schedule or activity configuration is
// labelled app unless the caller says otherwise. Each call draws a new ID; keep the returned rule
// to compare against it.
AutomationRule rule(RuleConfiguration configuration, RuleType type = RuleType::app, bool enabled = true) {
    return AutomationRule{UUID::random(), "rule", type, enabled, std::move(configuration)};
}

class RuleEngineTests : public ::testing::Test {
protected:
    testing::TemporaryDirectory folder;
    ManualClock clock;
    MainLoop loop{clock};
    UserDefaults defaults{folder.path() / "defaults.json"};
    AppState appState{clock, defaults, folder.path() / "Preferences"};
    RecordingDelegate delegate;
    // Has to be declared before the engine: makeEngine() sets it while the engine member is being
    // initialised, and a later nullptr initialiser would wipe that out. Ownership lies with the
    // engine, so don't use this pointer after engine.reset().
    FakeEvaluators* evaluators = nullptr;
    std::unique_ptr<RuleEngine> engine = makeEngine();

    std::unique_ptr<RuleEngine> makeEngine() {
        auto made = std::make_unique<FakeEvaluators>();
        // Taken before the move, which leaves the local pointer empty.
        evaluators = made.get();
        return std::make_unique<RuleEngine>(loop, appState, delegate, std::move(made));
    }
    std::set<UUID> active() const { return appState.activeRuleIDs.value(); }
};

TEST_F(RuleEngineTests, StartingTwiceGivesOneTimerAndOneImmediateEvaluation) {
    engine->start();
    engine->start();
    loop.runUntilIdle();
    EXPECT_EQ(delegate.answers, std::vector<bool>{false});
    loop.advance(10);
    loop.advance(10);
    // One immediate answer and two ticks of ten seconds make three; a second timer would push the
    // count higher.
    EXPECT_EQ(delegate.answers.size(), 3u);

    // With no rule holding, a manual activation keeps the answer true.
    appState.isManuallyActivated = true;
    loop.advance(10);
    EXPECT_EQ(delegate.answers.back(), true);
    EXPECT_TRUE(active().empty());

    engine->stop();
    engine->requestEvaluation();  // a stopped engine ignores requests
    loop.advance(30);
    // Three ticks and the manual one make four; thirty more seconds after the stop add none.
    EXPECT_EQ(delegate.answers.size(), 4u);
    // And can be started again.
    engine->start();
    loop.runUntilIdle();
    EXPECT_EQ(delegate.answers.size(), 5u);
}

TEST_F(RuleEngineTests, TheConfigurationAloneDecidesEachEnabledRule) {
    evaluators->running = {"com.example.Render"};
    evaluators->scheduleHolds = true;
    evaluators->metrics = ActivityRuleMetrics(2000, 0, false);
    auto app = rule(RuleConfiguration{AppRuleConfig{{"com.example.Render"}, {"Render"}}});
    auto otherApp = rule(RuleConfiguration{AppRuleConfig{{"com.example.Mail"}, {}}});
    // Its type still says app, yet it is judged by its schedule, which holds here.
    auto labelledAppButSchedule = rule(RuleConfiguration{ScheduleRuleConfig{9, 0, 17, 0, {Weekday::monday}}});
    auto disabledSchedule = rule(RuleConfiguration{ScheduleRuleConfig{}}, RuleType::schedule, false);
    auto busyNetwork = rule(RuleConfiguration{ActivityRuleConfig{true, false, false, 1000, 0}}, RuleType::activity);
    // The limit is strict: the sampled 2000 is above the 1000 of the rule before, but not above
    // this rule's own 2000.
    auto quietNetwork = rule(RuleConfiguration{ActivityRuleConfig{true, false, false, 2000, 0}}, RuleType::activity);
    auto network = rule(RuleConfiguration{NetworkRuleConfig{"NAS", true}}, RuleType::network);
    appState.rules = std::vector<AutomationRule>{app,        otherApp,     labelledAppButSchedule, disabledSchedule,
                                                 busyNetwork, quietNetwork, network};

    engine->start();
    loop.runUntilIdle();
    // Left out are the app that isn't running, the disabled schedule, the activity rule exactly at
    // its limit, and the network rule.
    EXPECT_EQ(active(), (std::set<UUID>{app.id, labelledAppButSchedule.id, busyNetwork.id}));
    EXPECT_EQ(delegate.answers, std::vector<bool>{true});
    // One sample per cycle, over the enabled activity rules only.
    EXPECT_EQ(evaluators->samples, 1);
    EXPECT_EQ(evaluators->sampledConfigs[0].size(), 2u);

    // Without activity rules no sample is taken.
    appState.rules = std::vector<AutomationRule>{app, network};
    loop.advance(10);
    EXPECT_EQ(evaluators->samples, 1);
    EXPECT_EQ(active(), std::set<UUID>{app.id});

    // Disabling the only active rule: the requested cycle publishes the change.
    auto disabled = app;
    disabled.isEnabled = false;
    appState.rules = std::vector<AutomationRule>{disabled, network};
    engine->requestEvaluation();
    loop.runUntilIdle();
    EXPECT_TRUE(active().empty());
    EXPECT_EQ(delegate.answers.back(), false);
}

TEST_F(RuleEngineTests, AStopWhileWaitingForTheSamplePublishesNothing) {
    evaluators->answersAtOnce = false;
    evaluators->metrics = ActivityRuleMetrics(0, 0, true);
    auto backup = rule(RuleConfiguration{ActivityRuleConfig{false, true, false, 0, 0}}, RuleType::activity);
    // Belongs to no rule, so finding it untouched later shows that the stopped cycle wrote
    // nothing; an empty set could not tell the two apart.
    auto earlier = UUID::random();
    appState.activeRuleIDs = std::set<UUID>{earlier};
    appState.rules = std::vector<AutomationRule>{backup};

    engine->start();
    loop.runUntilIdle();
    ASSERT_EQ(evaluators->pending.size(), 1u);
    // Requests while a cycle runs are dropped, not queued.
    engine->requestEvaluation();
    // The timer's tick is dropped in the same way as the request, so no second sample is asked
    // for.
    loop.advance(10);
    EXPECT_EQ(evaluators->pending.size(), 1u);

    engine->stop();
    evaluators->answer(0);
    loop.runUntilIdle();
    EXPECT_TRUE(delegate.answers.empty());
    EXPECT_EQ(active(), std::set<UUID>{earlier});

    // Stop, then start while the old cycle still waits: only the new one publishes, and the old
    // one's late answer leaves the new slot alone.
    engine->start();
    loop.runUntilIdle();
    ASSERT_EQ(evaluators->pending.size(), 2u);
    engine->stop();
    engine->start();
    loop.runUntilIdle();
    ASSERT_EQ(evaluators->pending.size(), 3u);
    evaluators->answer(1);  // from before the last stop
    EXPECT_TRUE(delegate.answers.empty());
    // Had the stale answer freed the slot, this would be false and another cycle could start
    // beside the waiting one.
    EXPECT_TRUE(engine->isEvaluating());
    evaluators->answer(2);
    EXPECT_EQ(delegate.answers, std::vector<bool>{true});
    EXPECT_EQ(active(), std::set<UUID>{backup.id});
    EXPECT_FALSE(engine->isEvaluating());
}

TEST_F(RuleEngineTests, WaitersHearOfTheEndOfTheEvaluationInFlight) {
    std::vector<std::string> heard;
    // With no cycle in flight the callback runs inside the call, without the loop.
    engine->whenEvaluationFinished([&] { heard.push_back("idle"); });
    EXPECT_EQ(heard, std::vector<std::string>{"idle"});

    // Waiting for a sample: the waiter runs after the answer is published, not before.
    evaluators->answersAtOnce = false;
    appState.rules = std::vector<AutomationRule>{
        rule(RuleConfiguration{ActivityRuleConfig{true, false, false, 100, 0}}, RuleType::activity)};
    engine->start();
    loop.runUntilIdle();
    // The count is read when the waiter runs, so a waiter called ahead of the delegate would
    // record "published 0".
    engine->whenEvaluationFinished([&] { heard.push_back("published " + std::to_string(delegate.answers.size())); });
    EXPECT_EQ(heard.size(), 1u);
    evaluators->answer(0);
    EXPECT_EQ(heard.back(), "published 1");

    // A stop cancels the cycle and releases its waiters; the late answer calls nobody again.
    engine->requestEvaluation();
    loop.runUntilIdle();
    engine->whenEvaluationFinished([&] { heard.push_back("stopped"); });
    engine->stop();
    evaluators->answer(1);
    EXPECT_EQ(heard, (std::vector<std::string>{"idle", "published 1", "stopped"}));
}

TEST_F(RuleEngineTests, ACycleDecidesFromTheRulesItReadAtItsStart) {
    evaluators->answersAtOnce = false;
    evaluators->metrics = ActivityRuleMetrics(5000, 0, false);
    auto downloads = rule(RuleConfiguration{ActivityRuleConfig{true, false, false, 100, 0}}, RuleType::activity);
    appState.rules = std::vector<AutomationRule>{downloads};
    engine->start();
    loop.runUntilIdle();

    auto switchedOff = downloads;
    switchedOff.isEnabled = false;
    appState.rules = std::vector<AutomationRule>{switchedOff};
    // A queued request would have led to an extra answer, and the final list has just two.
    engine->requestEvaluation();  // dropped: a cycle is waiting
    evaluators->answer(0);
    EXPECT_EQ(active(), std::set<UUID>{downloads.id});

    loop.advance(10);  // the next tick corrects it
    EXPECT_TRUE(active().empty());
    EXPECT_EQ(delegate.answers, (std::vector<bool>{true, false}));
}

TEST_F(RuleEngineTests, DeactivateEndsTheSessionButLeavesTheEngineRunning) {
    evaluators->scheduleHolds = true;
    appState.rules = std::vector<AutomationRule>{rule(RuleConfiguration{ScheduleRuleConfig{}})};
    appState.isManuallyActivated = true;
    appState.activate();
    engine->start();
    loop.runUntilIdle();

    engine->deactivate();
    EXPECT_FALSE(appState.isManuallyActivated);
    EXPECT_FALSE(appState.sessionStartDate.value());
    EXPECT_TRUE(active().empty());
    EXPECT_TRUE(engine->isRunning);
    loop.advance(10);
    // The first answer comes from the start and the second from the tick after deactivate(),
    // because the schedule still holds. The deactivation itself sends none.
    EXPECT_EQ(delegate.answers, (std::vector<bool>{true, true}));
}

TEST_F(RuleEngineTests, AnAnswerArrivingAfterTheEngineIsGoneIsDropped) {
    evaluators->answersAtOnce = false;
    appState.rules =
        std::vector<AutomationRule>{rule(RuleConfiguration{ActivityRuleConfig{false, true, false, 0, 0}})};
    engine->start();
    loop.runUntilIdle();
    // Moved out first, because the fake that stores it belongs to the engine about to be
    // destroyed.
    auto late = std::move(evaluators->pending.at(0));
    engine.reset();
    late(ActivityRuleMetrics(0, 0, true));
    EXPECT_TRUE(delegate.answers.empty());
}

}  // namespace
}  // namespace zolvat
