#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "app/automation/NetworkRuleEvaluator.hpp"
#include "app/automation/RuleConditionEvaluators.hpp"
#include "app/automation/RuleEngineControlling.hpp"
#include "base/MainLoop.hpp"
#include "base/Observable.hpp"
#include "core/records/AutomationRule.hpp"

namespace zolvat {

class AppState;

// Decides every 10 seconds, and whenever asked, which enabled automation rules hold, writes their
// identifiers to AppState and tells the delegate whether the Mac should be kept awake for them.
// At most one evaluation runs at a time; requests that arrive meanwhile are dropped. A stop raises
// the epoch, so an evaluation still waiting for its activity sample publishes nothing.
class RuleEngine final : public RuleEngineControlling {
public:
    static constexpr double kEvaluationInterval = 10;

    // The state and the delegate are held without owning them and must outlive the engine.
    RuleEngine(MainLoop& mainLoop, AppState& appState, RuleEngineDelegate& delegate,
               std::unique_ptr<RuleConditionEvaluating> evaluators);
    // Invalidates the timer and cancels an evaluation in flight.
    ~RuleEngine() override;
    RuleEngine(const RuleEngine&) = delete;
    RuleEngine& operator=(const RuleEngine&) = delete;

    void start() override;
    void stop() override;
    void requestEvaluation() override;
    void whenEvaluationFinished(std::function<void()> done) override;
    void deactivate() override;

    Observable<bool> isRunning{false};
    std::uint64_t evaluationEpoch() const { return evaluationEpoch_; }
    bool isEvaluating() const { return evaluationTask_ != nullptr; }
    NetworkRuleEvaluator& networkEvaluator() { return networkEvaluator_; }

private:
    struct EvaluationTask {
        bool cancelled = false;
    };
    using WeakSelf = std::weak_ptr<RuleEngine*>;
    static RuleEngine* lock(const WeakSelf& weak);

    void evaluateRules(std::uint64_t epoch, const std::shared_ptr<EvaluationTask>& task);
    void publish(std::uint64_t epoch, const std::shared_ptr<EvaluationTask>& task,
                 const std::vector<AutomationRule>& rules, const ActivityRuleMetrics& sample);
    bool mayPublish(std::uint64_t epoch, const EvaluationTask& task) const;
    void finishEvaluation(std::uint64_t epoch);
    void releaseEvaluationWaiters();

    MainLoop& loop_;
    AppState& appState_;
    RuleEngineDelegate& delegate_;
    std::unique_ptr<RuleConditionEvaluating> evaluators_;
    NetworkRuleEvaluator networkEvaluator_;
    std::shared_ptr<RuleEngine*> selfToken_;

    Timer timer_;
    std::shared_ptr<EvaluationTask> evaluationTask_;
    std::uint64_t evaluationEpoch_ = 0;
    std::vector<std::function<void()>> evaluationWaiters_;
};

}  // namespace zolvat
