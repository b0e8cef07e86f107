/*
 * Drives the recovery scheduler one step at a time: previous state, trigger, journal and readings
 * go in, a new state and a list of actions come out. The tests supply the time themselves and hand
 * the returned state to the next call. A display with one usable reading gets an action, and one
 * without is listed as missing and tried again later. Doubt about boot, readings, journal or clock
 * leads to manual review. Retries are limited, after which the timer has no more effect and an
 * outside event is needed.
 */
#include "core/brightness/DDCCIBrightnessRecoveryScheduler.hpp"

#include <gtest/gtest.h>

#include "tests/core/brightness/DDCCIBrightnessTestFixtures.hpp"

namespace zolvat {
namespace {

using Trigger = DDCCIBrightnessRecoverySchedulerTrigger;
using SchedulerPhase = DDCCIBrightnessRecoverySchedulerPhase;
using SchedulerAction = DDCCIBrightnessScheduledRecoveryAction;
using testing::ddcEntry;
using testing::ddcIdentity;
using testing::ddcJournal;
using testing::kDDCNow;

// Must equal the boot identifier in the journals from ddcJournal, or the runs would end in manual
// review.
const std::string kSchedulerBoot = "boot-1700000000-12";

// The default generation 4 is the one run() passes as current, so a reading counts unless a test
// gives another generation.
DDCCIBrightnessRecoveryObservation seen(char c, std::uint16_t current, Date at, std::uint16_t maximum = 100,
                                        std::uint64_t generation = 4) {
    return {ddcIdentity(c), {current, maximum}, generation, at};
}

DDCCIBrightnessRecoverySchedule run(const std::optional<DDCCIBrightnessRecoverySchedulerState>& previous, Trigger trigger,
                                    const DDCCIBrightnessRecoveryJournal& journal, Date now,
                                    const std::vector<DDCCIBrightnessRecoveryObservation>& observations = {},
                                    std::optional<std::string> boot = kSchedulerBoot) {
    return DDCCIBrightnessRecoverySchedulerPolicy::schedule(previous, trigger, journal, boot, 4, observations, now);
}

TEST(DDCCIBrightnessRecoverySchedulerTests, DecidesEachEntryFromOneFreshReadingSortedByIdentity) {
    const auto journal = ddcJournal({ddcEntry('c'), ddcEntry('a'), ddcEntry('b'), ddcEntry('d')});
    // The reading of c is exactly 5 s old and still counts. Of the two for d, one is 5.001 s old
    // and one comes from generation 3. Both are dropped before duplicates matter, so d is missing
    // rather than ambiguous.
    const auto schedule = run(std::nullopt, Trigger::launch, journal, kDDCNow,
                              {seen('c', 30, kDDCNow - 5), seen('a', 70, kDDCNow), seen('b', 55, kDDCNow - 1),
                               seen('d', 30, kDDCNow - 5.001), seen('d', 30, kDDCNow, 100, 3)});
    EXPECT_EQ(schedule.actions, (std::vector<SchedulerAction>{{SchedulerAction::Case::restoreOriginal, ddcIdentity('a'), 30, 100},
                                                    SchedulerAction::of(SchedulerAction::Case::relinquishExternalOverride, ddcIdentity('b')),
                                                    SchedulerAction::of(SchedulerAction::Case::clearWithoutWrite, ddcIdentity('c'))}));
    EXPECT_EQ(schedule.missingDisplayIdentityHMACSHA256, std::vector<std::string>{ddcIdentity('d')});
    EXPECT_EQ(schedule.state.attempt, 1);
    // One display is still missing after the first attempt, so the next evaluation is due 1 s
    // later.
    EXPECT_EQ(schedule.state.nextEvaluationAt, kDDCNow + 1);
    EXPECT_EQ(schedule.state.journalSHA256, DDCCIBrightnessRecoveryCodec::journalSHA256(journal, kDDCNow));
}

TEST(DDCCIBrightnessRecoverySchedulerTests, AnythingUncertainSendsTheWholeJournalToReview) {
    const auto journal = ddcJournal({ddcEntry('b'), ddcEntry('a')});
    const std::vector<SchedulerAction> review{SchedulerAction::of(SchedulerAction::Case::manualReview, ddcIdentity('a')),
                                     SchedulerAction::of(SchedulerAction::Case::manualReview, ddcIdentity('b'))};
    // Two current readings of a are ambiguous even though they agree, and b goes to review with it
    // although nothing was read for b.
    EXPECT_EQ(run(std::nullopt, Trigger::launch, journal, kDDCNow, {seen('a', 70, kDDCNow), seen('a', 70, kDDCNow)}).actions, review);
    EXPECT_EQ(run(std::nullopt, Trigger::launch, journal, kDDCNow, {seen('a', 70, kDDCNow, 255)}).actions, review);
    EXPECT_EQ(run(std::nullopt, Trigger::launch, journal, kDDCNow, {}, "boot-2").state.phase, SchedulerPhase::manualReview);

    const auto empty = ddcJournal({});
    // With no entries there is nothing to retry: the attempt stays at 0 and no next time is set.
    // The boot identifier is still required, as the next case shows.
    EXPECT_EQ(run(std::nullopt, Trigger::launch, empty, kDDCNow).state, (DDCCIBrightnessRecoverySchedulerState{
        *DDCCIBrightnessRecoveryCodec::journalSHA256(empty, kDDCNow), 0, SchedulerPhase::active, kDDCNow, std::nullopt}));
    auto noBoot = run(std::nullopt, Trigger::launch, empty, kDDCNow, {}, std::nullopt);
    EXPECT_EQ(noBoot.state.phase, SchedulerPhase::manualReview);
    EXPECT_TRUE(noBoot.actions.empty());

    // An update time 60 s ahead makes the journal invalid, so it has no hash and the state holds
    // 64 zeros in its place. Its entry still gets an action.
    auto invalid = run(std::nullopt, Trigger::launch, ddcJournal({ddcEntry('a')}, kSchedulerBoot, kDDCNow + 60), kDDCNow);
    EXPECT_EQ(invalid.state.journalSHA256, std::string(64, '0'));
    EXPECT_EQ(invalid.state.phase, SchedulerPhase::manualReview);
    EXPECT_EQ(invalid.actions.size(), 1u);

    auto first = run(std::nullopt, Trigger::launch, journal, kDDCNow);
    // The clock is now 1 s behind the last evaluation, so waiting times can't be reckoned from it;
    // the result is review with the attempt back at 0.
    auto backwards = run(first.state, Trigger::timer, journal, kDDCNow - 1);
    EXPECT_EQ(backwards.state.phase, SchedulerPhase::manualReview);
    EXPECT_EQ(backwards.state.attempt, 0);
    // Review is final for this journal: not even a launch with a current reading changes the
    // state.
    EXPECT_EQ(run(backwards.state, Trigger::launch, journal, kDDCNow + 10, {seen('a', 30, kDDCNow + 10)}).state, backwards.state);
}

TEST(DDCCIBrightnessRecoverySchedulerTests, RetriesBackOffThenWaitForAnExternalEvent) {
    const auto journal = ddcJournal();
    auto schedule = run(std::nullopt, Trigger::launch, journal, kDDCNow);
    Date now = kDDCNow;
    // The retry is due at +1 s, so a timer at +0.5 s returns the state unchanged and no actions.
    EXPECT_EQ(run(schedule.state, Trigger::timer, journal, now + 0.5), (DDCCIBrightnessRecoverySchedule{schedule.state, {}, {}}));
    // The launch was attempt 1, so the loop starts at 2. Every step runs exactly at the due time,
    // which must already count as due.
    for (std::int64_t attempt = 2; attempt <= 5; ++attempt) {
        now = *schedule.state.nextEvaluationAt;
        schedule = run(schedule.state, Trigger::timer, journal, now);
        EXPECT_EQ(schedule.state.attempt, attempt);
        EXPECT_EQ(schedule.state.nextEvaluationAt, now + DDCCIBrightnessRecoverySchedulerPolicy::retryInterval(attempt));
    }
    now = *schedule.state.nextEvaluationAt;
    schedule = run(schedule.state, Trigger::timer, journal, now);
    // The sixth attempt is the last one by timer: no next time is set, and a timer 600 s later
    // changes nothing.
    EXPECT_EQ(schedule.state.attempt, 6);
    EXPECT_EQ(schedule.state.phase, SchedulerPhase::waitingForExternalEvent);
    EXPECT_EQ(schedule.state.nextEvaluationAt, std::nullopt);
    EXPECT_EQ(run(schedule.state, Trigger::timer, journal, now + 600).state, schedule.state);

    // An event within a second is deferred, keeping the attempt; the timer then evaluates.
    auto early = run(schedule.state, Trigger::screenWake, journal, now + 0.5);
    // The last evaluation was at now, so a wake at +0.5 s has to wait until now + 1. The
    // evaluation time stays at now, since nothing was evaluated.
    EXPECT_EQ(early.state, (DDCCIBrightnessRecoverySchedulerState{schedule.state.journalSHA256, 6, SchedulerPhase::active, now, now + 1}));
    auto timed = run(early.state, Trigger::timer, journal, now + 1);
    // The deferred wake did not reset the count: 6 becomes 7, which is past the limit, so the
    // schedule waits again.
    EXPECT_EQ(timed.state.attempt, 7);
    EXPECT_EQ(timed.state.phase, SchedulerPhase::waitingForExternalEvent);

    // This wake comes 2 s after the evaluation at now + 1, so it is handled at once and starts the
    // count again at 1.
    auto later = run(timed.state, Trigger::screenWake, journal, now + 3);
    EXPECT_EQ(later.state.attempt, 1);
    EXPECT_EQ(later.state.phase, SchedulerPhase::active);
}

}  // namespace
}  // namespace zolvat
