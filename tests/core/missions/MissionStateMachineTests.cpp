/*
 * Checks the mission lifecycle against a hand-written table that gives the expected next state, or
 * a refusal, for each pair of state and event. The table is read by position, so its rows and
 * columns must stay in step with allMissionStates and allMissionEvents, whose sizes a later test
 * pins at 9 and 10. The other tests cover the equality of refusals, the text form of states and
 * events, and which states are terminal.
 */
#include "core/missions/MissionStateMachine.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace zolvat {
namespace {

using MachineState = MissionState;
// Keeps the table rows short; this entry means nextState must throw for the pair.
constexpr std::optional<MachineState> no = std::nullopt;

// Rows in state order, columns in event order: requestValidation, validationPassed, start,
// wait, resume, riskDetected, beginRecovery, recover, complete, abort. nullopt = refused.
const std::optional<MachineState> kMatrix[9][10] = {
    /* draft      */ {MachineState::validating, no, no, no, no, no, no, no, no, MachineState::aborted},
    /* validating */ {no, MachineState::armed, no, no, no, no, no, no, no, MachineState::aborted},
    /* armed      */ {no, no, MachineState::running, no, no, no, no, no, no, MachineState::aborted},
    /* running    */ {no, no, no, MachineState::waiting, no, MachineState::atRisk, no, no, MachineState::completed, MachineState::aborted},
    /* waiting    */ {no, no, no, no, MachineState::running, MachineState::atRisk, no, no, MachineState::completed, MachineState::aborted},
    /* atRisk     */ {no, no, no, no, no, no, MachineState::recovering, no, no, MachineState::aborted},
    /* recovering */ {no, no, no, no, no, no, no, MachineState::running, no, MachineState::aborted},
    /* completed  */ {no, no, no, no, no, no, no, no, no, no},
    /* aborted    */ {no, no, no, no, no, no, no, no, no, no},
};

// Row 3 with column 5, running and riskDetected, expects atRisk, while row 3 with column 4,
// running and resume, expects a throw. The loops stop at the sizes of the lists, not of the table,
// so a new state or event needs its row or column in kMatrix too.
TEST(MissionStateMachineTests, EveryStateAndEventPairFollowsTheLifecycle) {
    for (std::size_t row = 0; row < allMissionStates.size(); ++row) {
        for (std::size_t column = 0; column < allMissionEvents.size(); ++column) {
            MissionState state = allMissionStates[row];
            MissionEvent event = allMissionEvents[column];
            SCOPED_TRACE(std::string(toString(state)) + " + " + std::string(toString(event)));
            if (auto expected = kMatrix[row][column]) {
                EXPECT_EQ(MissionStateMachine::nextState(state, event), *expected);
            } else {
                try {
                    MissionStateMachine::nextState(state, event);
                    // Reached only when nextState returned. It records a failure without leaving
                    // the loops, so the remaining pairs are still checked.
                    ADD_FAILURE() << "the pair was not refused";
                } catch (const InvalidMissionTransition& refusal) {
                    EXPECT_EQ(refusal, InvalidMissionTransition(state, event));
                }
            }
        }
    }
}

TEST(MissionStateMachineTests, RefusalsAreEqualOnlyForTheSameStateAndEvent) {
    InvalidMissionTransition startInRunning(MissionState::running, MissionEvent::start);
    EXPECT_EQ(startInRunning, InvalidMissionTransition(MissionState::running, MissionEvent::start));
    // The two unequal refusals differ in one part each, first the event and then the state, so an
    // equality that ignored either part would fail.
    EXPECT_NE(startInRunning, InvalidMissionTransition(MissionState::running, MissionEvent::resume));
    EXPECT_NE(startInRunning, InvalidMissionTransition(MissionState::armed, MissionEvent::start));
}

TEST(MissionStateMachineTests, CasesAndRawTexts) {
    EXPECT_EQ(allMissionStates.size(), 9u);
    EXPECT_EQ(allMissionEvents.size(), 10u);
    EXPECT_EQ(allMissionStates.front(), MissionState::draft);
    EXPECT_EQ(allMissionEvents.back(), MissionEvent::abort);
    EXPECT_EQ(fromString<MissionState>("atRisk"), MissionState::atRisk);
    EXPECT_EQ(fromString<MissionEvent>("beginRecovery"), MissionEvent::beginRecovery);
    // Matching is case-sensitive, and an unknown text gives nullopt instead of an exception.
    EXPECT_EQ(fromString<MissionState>("AtRisk"), std::nullopt);
    EXPECT_EQ(fromString<MissionEvent>("BeginRecovery"), std::nullopt);
    for (auto state : allMissionStates) EXPECT_EQ(fromString<MissionState>(toString(state)), state);
    for (auto event : allMissionEvents) EXPECT_EQ(fromString<MissionEvent>(toString(event)), event);
    // The count together with the two named states proves that no other state is terminal.
    int terminal = 0;
    for (auto state : allMissionStates) terminal += isTerminal(state) ? 1 : 0;
    EXPECT_EQ(terminal, 2);
    EXPECT_TRUE(isTerminal(MissionState::completed));
    EXPECT_TRUE(isTerminal(MissionState::aborted));
}

}  // namespace
}  // namespace zolvat
