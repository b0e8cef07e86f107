/*
 * Decides the mission lifecycle: an abort rule is tried first, then a table of allowed
 * transitions, and a pair found in neither is thrown as InvalidMissionTransition. Nothing is
 * stored here, so the caller has to keep the returned state itself.
 */
#include "core/missions/MissionStateMachine.hpp"

#include <string>

namespace zolvat {

InvalidMissionTransition::InvalidMissionTransition(MissionState state, MissionEvent event)
    : Error("Invalid mission transition: " + std::string(toString(event)) + " in state " + std::string(toString(state))),
      state_(state),
      event_(event) {}

namespace MissionStateMachine {

MissionState nextState(MissionState state, MissionEvent event) {
    using S = MissionState;
    using E = MissionEvent;
    // Every unfinished mission can be aborted, whatever it is doing.
    if (event == E::abort && !isTerminal(state)) return S::aborted;

    struct Transition {
        S from;
        E event;
        S to;
    };
    static constexpr Transition kTable[] = {
        {S::draft, E::requestValidation, S::validating},
        {S::validating, E::validationPassed, S::armed},
        {S::armed, E::start, S::running},
        {S::running, E::wait, S::waiting},
        {S::running, E::riskDetected, S::atRisk},
        {S::running, E::complete, S::completed},
        {S::waiting, E::resume, S::running},
        {S::waiting, E::riskDetected, S::atRisk},
        {S::waiting, E::complete, S::completed},
        {S::atRisk, E::beginRecovery, S::recovering},
        {S::recovering, E::recover, S::running},
    };
    // No pair occurs twice in the table, so the order of the rows does not matter. For example,
    // waiting with riskDetected gives atRisk, while atRisk with complete matches no row.
    for (const auto& transition : kTable) {
        if (transition.from == state && transition.event == event) return transition.to;
    }
    // An abort of a finished mission ends here too, as no row starts from a terminal state.
    throw InvalidMissionTransition(state, event);
}

}  // namespace MissionStateMachine

}  // namespace zolvat
