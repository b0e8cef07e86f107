#include "core/sentinel/SentinelPlanPreparer.hpp"

#include <gtest/gtest.h>

#include "core/sentinel/SentinelPlanningActionGuard.hpp"
#include "tests/core/sentinel/SentinelFixtures.hpp"

namespace zolvat {
namespace {

using namespace zolvat::testing;
using Action = SentinelAction;

SentinelResolvedTarget processTarget(std::int32_t pid) {
    return {SentinelResolvedTarget::Process{
        SentinelProcessIdentity{pid, URL::fileURLWithPath("/usr/bin/render"), Date(5), {}}}};
}

TEST(SentinelPlanPreparerTests, ADraftHoldsOneValidatedClauseOfTheIntentsFamily) {
    SentinelPlanningIntent intent{" Render done ", "the render", SentinelConditionFamily::processExit, Action::sleepSystem};
    SentinelPlanDraft first = SentinelPlanPreparer::prepare(intent, processTarget(42));
    SentinelPlanDraft second = SentinelPlanPreparer::prepare(intent, processTarget(42));
    EXPECT_EQ(first.title, " Render done ");
    EXPECT_EQ(first.requestedAction, Action::sleepSystem);
    ASSERT_EQ(first.conditions.size(), 1u);
    EXPECT_EQ(first.conditions[0].condition, processTarget(42).condition());
    EXPECT_NE(first.conditions[0].id, second.conditions[0].id);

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
        Action proposed;
        const char* request;
        Action permitted;
    };
    for (const Row& row : std::vector<Row>{
             {Action::sleepSystem, "Quand le rendu finit, PUIS METS EN VEILLE", Action::sleepSystem},
             {Action::sleepSystem, "apr\xC3\xA8s mets en veille le mac", Action::sleepSystem},
             {Action::sleepSystem, "when done, Don\xE2\x80\x99t sleep", Action::finishMission},
             {Action::sleepSystem, "notify me, then sleep, but do not sleep", Action::finishMissionAndNotify},
             {Action::sleepSystem, "when the render ends then shut down", Action::finishMission},
             {Action::requestShutdown, "shut the mac down afterwards", Action::finishMission},
             {Action::requestShutdown, "backup done, then shut down", Action::requestShutdown},
             {Action::requestShutdown, "then shut down; don't shut down actually", Action::finishMission},
             {Action::requestShutdown, "puis \xC3\xA9teins et pr\xC3\xA9viens-moi", Action::requestShutdown},
             {Action::finishMission, "then sleep", Action::finishMission},
             {Action::finishMissionAndNotify, "do not notify", Action::finishMissionAndNotify},
         }) {
        EXPECT_EQ(SentinelPlanningActionGuard::permittedAction(row.proposed, row.request), row.permitted) << row.request;
    }
}

}  // namespace
}  // namespace zolvat
