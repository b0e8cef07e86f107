/*
 * Runs rule evaluations on the main loop. A repeating timer or a direct request fills the single
 * task slot and posts the work, which gathers the enabled rules, samples activity if one of them
 * needs it, and publishes the rules that hold to AppState and a yes-or-no answer to the delegate.
 * Each evaluation carries the epoch and task it began with, and both are checked before results
 * are written, so a stop turns late answers into no-ops. Finishing and stopping both empty the
 * slot before they release the waiters.
 */
#include "app/automation/RuleEngine.hpp"

#include <set>
#include <utility>
#include <variant>

#include "app/AppState.hpp"

namespace zolvat {

// The shared pointer owns only a small cell with the engine's address, so locking it tells whether
// the engine exists but does not keep it alive. Callbacks must therefore run on the thread that
// destroys the engine.
RuleEngine* RuleEngine::lock(const WeakSelf& weak) {
    auto self = weak.lock();
    return self ? *self : nullptr;
}

RuleEngine::RuleEngine(MainLoop& mainLoop, AppState& appState, RuleEngineDelegate& delegate,
                       std::unique_ptr<RuleConditionEvaluating> evaluators)
    : loop_(mainLoop),
      appState_(appState),
      delegate_(delegate),
      evaluators_(std::move(evaluators)),
      selfToken_(std::make_shared<RuleEngine*>(this)) {}

RuleEngine::~RuleEngine() {
    // Answers still on their way (a backup check) find the engine gone.
    selfToken_.reset();
    timer_.invalidate();
    if (evaluationTask_) evaluationTask_->cancelled = true;
    networkEvaluator_.stop();
}

void RuleEngine::start() {
    if (isRunning) return;
    // Set before the request below, which would be ignored while this is false.
    isRunning = true;
    WeakSelf weak = selfToken_;
    timer_ = loop_.scheduleTimer(Seconds(kEvaluationInterval), TimerRepeat::repeating, [weak] {
        if (auto* self = lock(weak)) self->requestEvaluation();
    });
    requestEvaluation();
}

void RuleEngine::stop() {
    if (!isRunning) return;
    isRunning = false;
    // An evaluation begun at epoch 0 finds 1 here, so it can neither publish nor free the slot,
    // even after a quick restart has made isRunning true again.
    ++evaluationEpoch_;
    timer_.invalidate();
    if (evaluationTask_) {
        evaluationTask_->cancelled = true;
        // Emptied here because the stopped evaluation can no longer do it; a slot left full would
        // make requestEvaluation() drop every request after a restart.
        evaluationTask_.reset();
    }
    networkEvaluator_.stop();
    releaseEvaluationWaiters();
    // AppState keeps what the last completed evaluation wrote.
}

void RuleEngine::requestEvaluation() {
    if (!isRunning || evaluationTask_) return;
    const std::uint64_t epoch = evaluationEpoch_;
    auto task = std::make_shared<EvaluationTask>();
    // Taken at once, not when the posted work runs, so a second request in between is dropped.
    evaluationTask_ = task;
    WeakSelf weak = selfToken_;
    loop_.post([weak, epoch, task] {
        if (auto* self = lock(weak)) self->evaluateRules(epoch, task);
    });
}

void RuleEngine::whenEvaluationFinished(std::function<void()> done) {
    if (!evaluationTask_) {
        done();
        return;
    }
    evaluationWaiters_.push_back(std::move(done));
}

void RuleEngine::releaseEvaluationWaiters() {
    // A waiter may ask for the next evaluation; it waits for that one on a fresh list.
    std::vector<std::function<void()>> waiters = std::move(evaluationWaiters_);
    evaluationWaiters_.clear();
    for (auto& waiter : waiters) waiter();
}

void RuleEngine::deactivate() {
    // The engine keeps running, so a rule that holds is reported again by the next evaluation.
    appState_.isManuallyActivated = false;
    appState_.deactivate();
}

bool RuleEngine::mayPublish(std::uint64_t epoch, const EvaluationTask& task) const {
    return isRunning && !task.cancelled && evaluationEpoch_ == epoch;
}

// Only an evaluation of the current epoch frees the slot: one from before a stop must not clear
// the task of a later start.
void RuleEngine::finishEvaluation(std::uint64_t epoch) {
    if (evaluationEpoch_ != epoch || !evaluationTask_) return;
    // The slot is emptied before the waiters run, so a request made by one of them is accepted.
    evaluationTask_.reset();
    releaseEvaluationWaiters();
}

void RuleEngine::evaluateRules(std::uint64_t epoch, const std::shared_ptr<EvaluationTask>& task) {
    // A stop can come between the posting of this work and its run.
    if (task->cancelled) {
        finishEvaluation(epoch);
        return;
    }
    std::vector<AutomationRule> rules;
    std::vector<ActivityRuleConfig> activityConfigs;
    for (const AutomationRule& rule : appState_.rules.value()) {
        if (!rule.isEnabled) continue;
        rules.push_back(rule);
        if (const auto* activity = std::get_if<ActivityRuleConfig>(&rule.configuration.value)) {
            activityConfigs.push_back(*activity);
        }
    }
    // No rule below reads the zero sample in this case. An empty rule list also comes this way, so
    // the active set is cleared and the delegate is still told.
    if (activityConfigs.empty()) {
        publish(epoch, task, rules, ActivityRuleMetrics(0, 0, false));
        finishEvaluation(epoch);
        return;
    }
    // The cycle's one wait: the rule list stays the one read above.
    WeakSelf weak = selfToken_;
    evaluators_->sampleActivity(activityConfigs, [weak, epoch, task, rules](ActivityRuleMetrics sample) {
        auto* self = lock(weak);
        if (!self) return;
        self->publish(epoch, task, rules, sample);
        // Comes after publish() so that waiters find the new results, and is reached even when
        // publish() refused to write.
        self->finishEvaluation(epoch);
    });
}

void RuleEngine::publish(std::uint64_t epoch, const std::shared_ptr<EvaluationTask>& task,
                         const std::vector<AutomationRule>& rules, const ActivityRuleMetrics& sample) {
    if (!mayPublish(epoch, *task)) return;
    std::set<UUID> active;
    for (const AutomationRule& rule : rules) {
        // The configuration decides; the rule's type is only a label.
        bool holds = std::visit(
            [&](const auto& config) -> bool {
                using Config = std::decay_t<decltype(config)>;
                if constexpr (std::is_same_v<Config, AppRuleConfig>) {
                    return evaluators_->isAppRuleSatisfied(config.bundleIdentifiers);
                } else if constexpr (std::is_same_v<Config, ScheduleRuleConfig>) {
                    return evaluators_->isScheduleRuleActive(config);
                } else if constexpr (std::is_same_v<Config, ActivityRuleConfig>) {
                    return ActivityRuleMetricsPolicy::isActive(config.monitorDownloads,
                                                               config.networkThresholdBytesPerSec, config.monitorDiskIO,
                                                               config.diskIOThresholdBytesPerSec,
                                                               config.monitorTimeMachine, sample);
                } else {
                    return false;  // network rules never hold
                }
            },
            rule.configuration.value);
        if (holds) active.insert(rule.id);
    }
    // Asked again because the condition checks call out of this class, and one that led to a stop
    // must not have its result written.
    if (!mayPublish(epoch, *task)) return;
    appState_.activeRuleIDs = active;  // observers hear of it only when the set changed
    // A manual activation gives true even when no rule holds. The delegate is told each time, also
    // when the answer is the same as before.
    const bool answer = !active.empty() || appState_.isManuallyActivated.value();
    delegate_.ruleEngineDidUpdate(answer);
}

}  // namespace zolvat
