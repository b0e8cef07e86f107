#pragma once

#include <functional>

namespace zolvat {

// The controller's side of the rule engine: told after every evaluation whether any rule is
// active (or a manual activation is set).
class RuleEngineDelegate {
public:
    virtual ~RuleEngineDelegate() = default;
    virtual void ruleEngineDidUpdate(bool anyRuleActive) = 0;
};

// The automation rule engine, built on AppState (held without owning it).
class RuleEngineControlling {
public:
    virtual ~RuleEngineControlling() = default;
    // Schedules the 10-second evaluation and asks for a first one.
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual void requestEvaluation() = 0;
    // Runs `done` on the main thread once the evaluation in flight has finished or been cancelled
    // by a stop; at once when none is in flight.
    virtual void whenEvaluationFinished(std::function<void()> done) = 0;
    // Clears AppState's manual activation and ends its session.
    virtual void deactivate() = 0;
};

}  // namespace zolvat
