/*
 * Checks how a planning intent and a resolved target become a draft with one condition clause, and
 * how a proposed action is lowered when the request text does not ask for it. The first test calls
 * prepare with good and bad input and turns a thrown preparation error into an optional, so a
 * refusal compares like a plain value. The second feeds permittedAction from a table of proposal,
 * request text and expected result. The two tests share no state.
 */
#include "core/sentinel/SentinelPlanPreparer.hpp"

#include <gtest/gtest.h>

#include "core/sentinel/SentinelPlanningActionGuard.hpp"
#include "tests/core/sentinel/SentinelFixtures.hpp"

namespace zolvat {
namespace {

using namespace zolvat::testing;
using PreparerAction = SentinelAction;

// The pid is the one part that varies between calls: with 42 the target passes validation in
// prepare, with 0 it is refused as an invalid process identity.
SentinelResolvedTarget processTarget(std::int32_t pid) {
    return {SentinelResolvedTarget::Process{
        SentinelProcessIdentity{pid, URL::fileURLWithPath("/usr/bin/render"), Date(5), {}}}};
}

TEST(SentinelPlanPreparerTests, ADraftHoldsOneValidatedClauseOfTheIntentsFamily) {
    SentinelPlanningIntent intent{" Render done ", "the render", SentinelConditionFamily::processExit, PreparerAction::sleepSystem};
    SentinelPlanDraft first = SentinelPlanPreparer::prepare(intent, processTarget(42));
    SentinelPlanDraft second = SentinelPlanPreparer::prepare(intent, processTarget(42));
    // The title is kept exactly as given, outer spaces included, although a title of nothing but
    // whitespace is refused further down.
    EXPECT_EQ(first.title, " Render done ");
    EXPECT_EQ(first.requestedAction, PreparerAction::sleepSystem);
    ASSERT_EQ(first.conditions.size(), 1u);
    EXPECT_EQ(first.conditions[0].condition, processTarget(42).condition());
    // Clause ids are drawn anew on each call, so two drafts from the same input differ there and
    // cannot be compared whole.
    EXPECT_NE(first.conditions[0].id, second.conditions[0].id);

    // Returns nullopt when prepare succeeds. An exception of another type is not caught here and
    // fails the test.
    auto refusal = [](const SentinelPlanningIntent& i, const SentinelResolvedTarget& t) -> std::optional<SentinelPlanPreparationError> {
        try {
            SentinelPlanPreparer::prepare(i, t);
        } catch (const SentinelPlanPreparationError& error) {
            return error;
        }
        return std::nullopt;
    };
    SentinelPlanningIntent fileIntent = intent;
    fileIntent.conditionFamily = SentinelConditionFamily::fileStable;
    // The family is compared before the target is validated.
    EXPECT_EQ(refusal(fileIntent, processTarget(0)), SentinelPlanPreparationError::targetFamilyMismatch());
    // Same bad pid, but the family now matches, so validation is reached and its authorization
    // error comes back wrapped in a preparation error.
    EXPECT_EQ(refusal(intent, processTarget(0)),
              SentinelPlanPreparationError::invalidResolvedTarget(
                  SentinelAuthorizationError(SentinelAuthorizationError::Case::invalidProcessIdentity)));
    SentinelPlanningIntent blank = intent;
    blank.title = " \n";
    EXPECT_EQ(refusal(blank, processTarget(42)),
              SentinelPlanPreparationError::invalidResolvedTarget(
                  SentinelAuthorizationError(SentinelAuthorizationError::Case::emptyTitle)));
}

TEST(SentinelPlanPreparerTests, TheGuardKeepsSleepOrShutdownOnlyWhenTheRequestAsksForIt) {
    struct Row {
        PreparerAction proposed;
        const char* request;
        PreparerAction permitted;
    };
    // A sleep or shutdown that the text does not support falls back to finishMission, or to
    // finishMissionAndNotify where the text asks for a notification, as in "notify me, then sleep,
    // but do not sleep". A negation beats an earlier request, and asking for shutdown does not
    // entitle a proposed sleep. The gentler actions pass unchanged, so "then sleep" never raises
    // finishMission. When adding rows, keep a letter from a to f from following a hex escape
    // directly, because the compiler would read it as part of the escape.
    for (const Row& row : std::vector<Row>{
             {PreparerAction::sleepSystem, "Quand le rendu finit, PUIS METS EN VEILLE", PreparerAction::sleepSystem},
             {PreparerAction::sleepSystem, "apr\xC3\xA8s mets en veille le mac", PreparerAction::sleepSystem},
             {PreparerAction::sleepSystem, "when done, Don\xE2\x80\x99t sleep", PreparerAction::finishMission},
             {PreparerAction::sleepSystem, "notify me, then sleep, but do not sleep", PreparerAction::finishMissionAndNotify},
             {PreparerAction::sleepSystem, "when the render ends then shut down", PreparerAction::finishMission},
             {PreparerAction::requestShutdown, "shut the mac down afterwards", PreparerAction::finishMission},
             {PreparerAction::requestShutdown, "backup done, then shut down", PreparerAction::requestShutdown},
             {PreparerAction::requestShutdown, "then shut down; don't shut down actually", PreparerAction::finishMission},
             {PreparerAction::requestShutdown, "puis \xC3\xA9teins et pr\xC3\xA9viens-moi", PreparerAction::requestShutdown},
             {PreparerAction::finishMission, "then sleep", PreparerAction::finishMission},
             {PreparerAction::finishMissionAndNotify, "do not notify", PreparerAction::finishMissionAndNotify},
         }) {
        EXPECT_EQ(SentinelPlanningActionGuard::permittedAction(row.proposed, row.request), row.permitted) << row.request;
    }
}

}  // namespace
}  // namespace zolvat
