/*
 * Runs the executor on hand-built plans and checks the returned status, the surviving ownership
 * records, the failure and the journal flag. Steps stands in for the journal and the display
 * hardware: its two callbacks log what they are handed and answer from scripted outcomes. The
 * tests then compare that log with the result. They cover plans refused before any callback runs,
 * dims that are journaled first and undone on failure, and restores that carry on past a failing
 * display. A fixed clock makes the timestamps of new records comparable by equality.
 */
#include "core/brightness/AutomaticBrightnessExecutor.hpp"

#include <gtest/gtest.h>

#include <map>
#include <utility>

namespace zolvat {
namespace {

using BrightnessExecutorStatus = AutomaticBrightnessExecutionStatus;
using BrightnessExecutorFailure = BrightnessControlFailure;
using BrightnessExecutorResult = BrightnessControlTransactionResult;
using ExecutorMutationKind = AutomaticBrightnessMutationKind;

const Date kBrightnessExecutorNow(800'000'000.0);

// The default original of 0.8 matches restoreMutation's target, so a default record and a default
// restore for the same id belong together. Acquisition lies 60 seconds before the fixed clock,
// which tells these records from ones created during a run, since those carry the clock's own
// value.
AutomaticBrightnessOwnership executorOwnership(std::uint64_t id, double original = 0.8, double dimmed = 0.35) {
    return {id, original, dimmed, kBrightnessExecutorNow - 60};
}
// Fields are kind, display, target and original. The original of 0.9 differs from
// executorOwnership's 0.8, so a record built from a dim can be told from a record passed in.
AutomaticBrightnessMutation dim(std::uint64_t id, double original = 0.9) { return {ExecutorMutationKind::dim, id, 0.35, original}; }
AutomaticBrightnessMutation restoreMutation(std::uint64_t id, double original = 0.8) { return {ExecutorMutationKind::restore, id, original, original}; }

// Records every step; write results are scripted per (display, target), success otherwise.
struct Steps {
    bool persistSucceeds = true;
    std::vector<std::vector<AutomaticBrightnessOwnership>> persisted;
    std::vector<std::pair<std::uint64_t, double>> writes;
    // Lookup compares the double exactly, so a key must use the same literal as the mutation's
    // target. Including the target lets a test fail one display's rollback while its dim succeeds:
    // (1, 0.35) and (1, 0.7) are separate entries.
    std::map<std::pair<std::uint64_t, double>, BrightnessExecutorResult> scripted;

    // Both logs grow across calls on the same object, so a later check covers each earlier run as
    // well. The lambdas hold this, which is enough because execute has finished with them when run
    // returns its result.
    AutomaticBrightnessExecutionResult run(const AutomaticBrightnessPlan& plan, const std::vector<AutomaticBrightnessOwnership>& ownership) {
        return AutomaticBrightnessExecutor::execute(
            plan, ownership, kBrightnessExecutorNow,
            [this](const std::vector<AutomaticBrightnessOwnership>& list) {
                persisted.push_back(list);
                return persistSucceeds;
            },
            [this](std::uint64_t id, double target) {
                writes.emplace_back(id, target);
                auto found = scripted.find({id, target});
                return found == scripted.end() ? BrightnessExecutorResult::succeeded(target) : found->second;
            });
    }
};

TEST(AutomaticBrightnessExecutorTests, RefusedPlansTouchNothing) {
    Steps steps;
    AutomaticBrightnessPlan blocked{{}, {}, AutomaticBrightnessBlocker::previousUnsafeFailure};
    // Records go in as 2, 1 and come back as 1, 2. The journal still counts as synchronized here,
    // unlike in the two refusals below.
    EXPECT_EQ(steps.run(blocked, {executorOwnership(2), executorOwnership(1)}),
              AutomaticBrightnessExecutionResult(BrightnessExecutorStatus::unsafeLocked, {executorOwnership(1), executorOwnership(2)}, std::nullopt, true));
    // Two records for display 1 lock the executor, and the duplicates are handed back as they came
    // instead of being merged.
    EXPECT_EQ(steps.run({{restoreMutation(1)}, {}, std::nullopt}, {executorOwnership(1), executorOwnership(1)}),
              AutomaticBrightnessExecutionResult(BrightnessExecutorStatus::unsafeLocked, {executorOwnership(1), executorOwnership(1)}, std::nullopt, false));
    // A dim and a restore in one plan are refused even though display 1 is owned and display 2 is
    // not.
    EXPECT_EQ(steps.run({{dim(2), restoreMutation(1)}, {}, std::nullopt}, {executorOwnership(1)}),
              AutomaticBrightnessExecutionResult(BrightnessExecutorStatus::unsafeLocked, {executorOwnership(1)}, std::nullopt, false));
    EXPECT_TRUE(steps.persisted.empty());
    EXPECT_TRUE(steps.writes.empty());
}

TEST(AutomaticBrightnessExecutorTests, RelinquishingRewritesTheJournalAndNothingToDoWritesNothing) {
    Steps steps;
    EXPECT_EQ(steps.run({}, {executorOwnership(1)}), AutomaticBrightnessExecutionResult(BrightnessExecutorStatus::noChange, {executorOwnership(1)}, std::nullopt, true));
    EXPECT_TRUE(steps.persisted.empty());

    // Giving up display 1 stands even when the journal can't be rewritten. The result lists
    // display 2 alone and the final false reports that the journal is behind.
    steps.persistSucceeds = false;
    EXPECT_EQ(steps.run({{}, {1}, std::nullopt}, {executorOwnership(1), executorOwnership(2)}),
              AutomaticBrightnessExecutionResult(BrightnessExecutorStatus::externalOverrideAccepted, {executorOwnership(2)}, std::nullopt, false));
    EXPECT_EQ(steps.persisted, (std::vector<std::vector<AutomaticBrightnessOwnership>>{{executorOwnership(2)}}));
    EXPECT_TRUE(steps.writes.empty());
}

TEST(AutomaticBrightnessExecutorTests, DimsAreJournaledBeforeAnyWrite) {
    Steps steps;
    auto result = steps.run({{dim(1), dim(2)}, {}, std::nullopt}, {});
    // New records take the original from the mutation and the acquisition time from the clock
    // passed to execute. Both dims share a single journal write.
    const std::vector<AutomaticBrightnessOwnership> expected{{1, 0.9, 0.35, kBrightnessExecutorNow}, {2, 0.9, 0.35, kBrightnessExecutorNow}};
    EXPECT_EQ(result, AutomaticBrightnessExecutionResult(BrightnessExecutorStatus::dimmed, expected, std::nullopt, true));
    EXPECT_EQ(steps.persisted, (std::vector<std::vector<AutomaticBrightnessOwnership>>{expected}));

    // The two logs keep no common order, so this case is what shows the sequence: when persisting
    // fails, no display is written, and the caller gets its earlier record for display 5 back
    // without one for display 1.
    Steps failing;
    failing.persistSucceeds = false;
    EXPECT_EQ(failing.run({{dim(1)}, {}, std::nullopt}, {executorOwnership(5)}),
              AutomaticBrightnessExecutionResult(BrightnessExecutorStatus::failedSafely, {executorOwnership(5)}, std::nullopt, false));
    EXPECT_TRUE(failing.writes.empty());
}

TEST(AutomaticBrightnessExecutorTests, FailedDimIsRolledBackOrLocks) {
    // Display 1 has its own original of 0.7, so its rollback write stands out from the other
    // displays' 0.9.
    const AutomaticBrightnessPlan plan{{dim(1, 0.7), dim(2), dim(3)}, {}, std::nullopt};
    {  // second dim refused cleanly, first rolled back: third never attempted
        Steps steps;
        steps.scripted[{2, 0.35}] = BrightnessExecutorResult::failed(BrightnessExecutorFailure::writeRejected, true);
        EXPECT_EQ(steps.run(plan, {}), AutomaticBrightnessExecutionResult(BrightnessExecutorStatus::failedSafely, {}, BrightnessExecutorFailure::writeRejected, true));
        // Display 2 gets no rollback, because its rejected write left it in a known state. Only
        // display 1 had changed, so it alone goes back to 0.7.
        EXPECT_EQ(steps.writes, (std::vector<std::pair<std::uint64_t, double>>{{1, 0.35}, {2, 0.35}, {1, 0.7}}));
        ASSERT_EQ(steps.persisted.size(), 2u);
        // The first journal write listed the three planned dims; the second clears them once the
        // rollback has succeeded.
        EXPECT_TRUE(steps.persisted[1].empty());
    }
    {  // the rollback fails: every dim stays owned
        Steps steps;
        steps.scripted[{2, 0.35}] = BrightnessExecutorResult::failed(BrightnessExecutorFailure::writeRejected, true);
        steps.scripted[{1, 0.7}] = BrightnessExecutorResult::failed(BrightnessExecutorFailure::writeRejected, true);
        auto result = steps.run(plan, {});
        // The failed rollback replaces writeRejected as the reported failure. The journal already
        // lists the three displays, so it is not written again and a later recovery can still find
        // them.
        EXPECT_EQ(result.status, BrightnessExecutorStatus::unsafeLocked);
        EXPECT_EQ(result.failure, BrightnessExecutorFailure::rollbackFailed);
        EXPECT_EQ(result.ownership.size(), 3u);
        EXPECT_EQ(steps.persisted.size(), 1u);
    }
    {  // the very first dim leaves its display unknown
        Steps steps;
        // The false flag marks a display whose brightness is not known after the failure. That
        // locks the executor even with no earlier dim to undo, and the cause is reported as
        // rollbackFailed, not readUnavailable. The journal written beforehand still matches the
        // three records returned.
        steps.scripted[{1, 0.35}] = BrightnessExecutorResult::failed(BrightnessExecutorFailure::readUnavailable, false);
        auto result = steps.run(plan, {});
        EXPECT_EQ(result.status, BrightnessExecutorStatus::unsafeLocked);
        EXPECT_EQ(result.failure, BrightnessExecutorFailure::rollbackFailed);
        EXPECT_EQ(result.ownership.size(), 3u);
        EXPECT_TRUE(result.journalSynchronized);
    }
}

TEST(AutomaticBrightnessExecutorTests, EveryRestoreIsAttemptedAndUnsafeOnesLock) {
    {
        Steps steps;
        steps.scripted[{1, 0.8}] = BrightnessExecutorResult::failed(BrightnessExecutorFailure::writeRejected, true);
        // Display 1 comes first in the plan and fails, yet two writes are logged, so display 2 is
        // restored all the same. Display 1 keeps its record, and so its original value, while
        // display 2's record is dropped.
        EXPECT_EQ(steps.run({{restoreMutation(1), restoreMutation(2)}, {}, std::nullopt}, {executorOwnership(2), executorOwnership(1)}),
                  AutomaticBrightnessExecutionResult(BrightnessExecutorStatus::failedSafely, {executorOwnership(1)}, BrightnessExecutorFailure::writeRejected, true));
        EXPECT_EQ(steps.writes.size(), 2u);
    }
    {
        Steps steps;
        // The flag is true as in the block above, so here it is the failure kind rollbackFailed
        // that turns the outcome into a lock.
        steps.scripted[{1, 0.8}] = BrightnessExecutorResult::failed(BrightnessExecutorFailure::rollbackFailed, true);
        EXPECT_EQ(steps.run({{restoreMutation(1)}, {}, std::nullopt}, {executorOwnership(1)}).status, BrightnessExecutorStatus::unsafeLocked);
    }
    {
        Steps steps;
        // The display is back at its original value, so the status stays restored and the record
        // goes. Only the flag tells that the journal may still name display 1.
        steps.persistSucceeds = false;
        EXPECT_EQ(steps.run({{restoreMutation(1)}, {}, std::nullopt}, {executorOwnership(1)}),
                  AutomaticBrightnessExecutionResult(BrightnessExecutorStatus::restored, {}, std::nullopt, false));
    }
}

}  // namespace
}  // namespace zolvat
