/*
 * Runs the recovery coordinator's apply and reconcile against an in-memory journal and a scripted
 * display, so the order of journal writes and control calls can be counted. In apply, a prepared
 * journal is persisted, then the control callback runs, then an active journal is persisted; the
 * tests break that chain at different steps and check which evidence remains. In reconcile, a
 * fresh reading is compared with the journalled values to decide between clearing the entry,
 * restoring the original or leaving the journal alone. Both paths persist through the same
 * compare-and-swap cell, so a journal that no longer matches counts as a failed persist.
 */
#include "core/brightness/DDCCIBrightnessRecoveryTransactionCoordinator.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/core/brightness/DDCCIBrightnessTestFixtures.hpp"

namespace zolvat {
namespace {

using DDCTransactionResult = DDCCIBrightnessTransactionResult;
using DDCTransactionFailure = DDCCIBrightnessTransactionFailure;
using DDCTransactionReconciliation = DDCCIBrightnessReconciliationResult;
using Application = DDCCIBrightnessControlApplication;
using testing::ddcEntry;
using testing::ddcIdentity;
using testing::ddcJournal;
using testing::kDDCNow;

// Has to equal the default boot in ddcJournal, because apply refuses a stored journal from another
// boot as conflicting.
const std::string kDDCTransactionBoot = "boot-1700000000-12";

// The journal file as a compare-and-swap cell, with a switch that fails the n-th persist.
struct JournalCell {
    // Empty means no journal; clearing the evidence is a persist whose replacement is empty.
    std::optional<DDCCIBrightnessRecoveryJournal> stored;
    int persists = 0;
    // Counted from 1. The default 0 never matches, since persists is already 1 at the first
    // comparison.
    int failingPersist = 0;

    // The returned callback holds a pointer to this cell, so the cell must outlive it and stay in
    // place.
    DDCCIBrightnessRecoveryTransactionCoordinator::Persist persist() {
        return [this](const std::optional<DDCCIBrightnessRecoveryJournal>& replacement,
                      const std::optional<DDCCIBrightnessRecoveryJournal>& expected) {
            // The count rises before the checks, so refused attempts are counted too. Throwing
            // here leaves the stored value as it was.
            if (++persists == failingPersist || stored != expected) throw std::runtime_error("persist refused");
            stored = replacement;
        };
    }
};

// One apply call with its journal cell and scripted control outcome. Tests change the fields
// first, call run, then inspect what is left.
struct Apply {
    JournalCell cell;
    int controlCalls = 0;
    // 70 equals run's default target. A success that reports another value is treated as a
    // contract violation, so a test with another valid target needs another outcome.
    Application outcome = Application::succeeded(70);

    DDCTransactionResult run(DDCCIBrightnessReading before = {30, 100}, std::uint16_t target = 70, char identity = 'a') {
        // The cell's content is also handed over as the current journal, so the first
        // compare-and-swap matches unless failingPersist refuses it. The clock callback gives
        // kDDCNow + 1, which lets a test tell the entry's time from the journal's later update
        // time.
        return DDCCIBrightnessRecoveryTransactionCoordinator::apply(
            cell.stored, kDDCTransactionBoot, ddcIdentity(identity), before, target, kDDCNow, [] { return kDDCNow + 1; }, cell.persist(),
            [this](const DDCCIBrightnessReading&, std::uint16_t) {
                ++controlCalls;
                return outcome;
            });
    }
};

DDCTransactionResult refused(DDCTransactionFailure::Case kind) { return {DDCTransactionResult::Refused{DDCTransactionFailure::of(kind)}}; }

TEST(DDCCIBrightnessRecoveryTransactionCoordinatorTests, ApplyJournalsPreparedThenActive) {
    Apply apply;
    DDCTransactionResult result = apply.run();
    // The entry keeps the start time kDDCNow, while the journal carries the callback's kDDCNow + 1
    // from the second persist.
    const auto active = ddcJournal({ddcEntry('a', 30, 70, 100, kDDCNow)}, kDDCTransactionBoot, kDDCNow + 1);
    EXPECT_EQ(result, DDCTransactionResult{DDCTransactionResult::Active{active}});
    EXPECT_EQ(apply.cell.stored, active);
    EXPECT_EQ(apply.cell.persists, 2);
}

TEST(DDCCIBrightnessRecoveryTransactionCoordinatorTests, ApplyRefusesBeforeTouchingAnything) {
    // Invalid requests: a target equal to the current 30, a maximum of zero, and a current value
    // of 101 above the maximum of 100.
    for (auto [before, target] : {std::pair{DDCCIBrightnessReading{30, 100}, std::uint16_t{30}},
                                  std::pair{DDCCIBrightnessReading{0, 0}, std::uint16_t{1}},
                                  std::pair{DDCCIBrightnessReading{101, 100}, std::uint16_t{50}}}) {
        Apply apply;
        EXPECT_EQ(apply.run(before, target), refused(DDCTransactionFailure::Case::invalidRequest));
        // Neither counter can go below zero, so a sum of zero proves that both are zero.
        EXPECT_EQ(apply.cell.persists + apply.controlCalls, 0);
    }
    std::vector<DDCCIBrightnessRecoveryEntry> fifteen;
    // Fifteen identities that leave out 'a', the display run uses by default; with 'a' among them
    // the journal would conflict for that reason instead of its size.
    for (char c : std::string("0123456789bcdef")) fifteen.push_back(ddcEntry(c));
    auto sixteen = fifteen;
    sixteen.push_back(ddcEntry('1'));
    // Changing the first character gives "2111...", which differs from the entries made only of
    // '1' or only of '2'. The sixteenth identity is therefore distinct.
    sixteen.back().displayIdentityHMACSHA256[0] = '2';
    // Three conflicts: a journal from another boot, an entry already present for this display, and
    // sixteen entries with no room for one more.
    for (const auto& existing : {ddcJournal({}, "boot-other"), ddcJournal({ddcEntry('a')}), ddcJournal(sixteen)}) {
        Apply apply;
        apply.cell.stored = existing;
        EXPECT_EQ(apply.run(), refused(DDCTransactionFailure::Case::conflictingJournal));
    }
    Apply accepting;
    // Fifteen entries plus the new one make sixteen, which is still accepted.
    accepting.cell.stored = ddcJournal(fifteen);
    EXPECT_TRUE(std::holds_alternative<DDCTransactionResult::Active>(accepting.run().value));

    Apply failingPrepare;
    // Without a persisted prepared entry the display must not be changed, hence the zero control
    // calls below.
    failingPrepare.cell.failingPersist = 1;
    EXPECT_EQ(failingPrepare.run(), refused(DDCTransactionFailure::Case::preparePersistenceFailed));
    EXPECT_EQ(failingPrepare.controlCalls, 0);
}

TEST(DDCCIBrightnessRecoveryTransactionCoordinatorTests, ApplyFailuresKeepOrCleanTheEvidence) {
    using Control = DDCCIBrightnessControlFailure;
    {
        Apply apply;
        // With false as the second argument the original value is not back, so the prepared entry
        // has to survive for a later recovery.
        apply.outcome = Application::failed(Control::rollbackFailed, false);
        EXPECT_EQ(apply.run(), (DDCTransactionResult{DDCTransactionResult::RecoveryRequired{DDCTransactionFailure::controlFailed(Control::rollbackFailed, false)}}));
        ASSERT_TRUE(apply.cell.stored);
        EXPECT_EQ(apply.cell.stored->entries.at(0).phase, DDCCIBrightnessRecoveryPhase::prepared);
    }
    {
        Apply apply;
        // With true the display is back at its old value, so the journal is cleared and only the
        // failure is reported.
        apply.outcome = Application::failed(Control::writeRejected, true);
        EXPECT_EQ(apply.run(), (DDCTransactionResult{DDCTransactionResult::RestoredAfterFailure{Control::writeRejected}}));
        EXPECT_EQ(apply.cell.stored, std::nullopt);
    }
    {
        Apply apply;
        // The control reports success at 69 although 70 was requested.
        apply.outcome = Application::succeeded(69);
        EXPECT_EQ(apply.run(), (DDCTransactionResult{DDCTransactionResult::RecoveryRequired{DDCTransactionFailure::of(DDCTransactionFailure::Case::controlContractViolation)}}));
    }
    {
        Apply apply;
        // The second persist is the activation. The control has already run by then, so the result
        // is RecoveryRequired and not a plain refusal.
        apply.cell.failingPersist = 2;
        EXPECT_EQ(apply.run(), (DDCTransactionResult{DDCTransactionResult::RecoveryRequired{DDCTransactionFailure::of(DDCTransactionFailure::Case::activationPersistenceFailed)}}));
    }
}

TEST(DDCCIBrightnessRecoveryTransactionCoordinatorTests, ReconcileWritesOnlyWhenTheSystemValueIsStillShown) {
    const auto entry = ddcEntry('a');
    const auto journal = ddcJournal({entry});
    // The journal argument stays fixed while the cell may hold something else. The restores flag
    // is what the scripted write callback returns.
    auto reconcile = [&](std::optional<DDCCIBrightnessReading> reading, JournalCell& cell, bool restores = false,
                         std::optional<std::string> boot = kDDCTransactionBoot) {
        return DDCCIBrightnessRecoveryTransactionCoordinator::reconcile(journal, entry, boot, ddcIdentity('a'), reading, kDDCNow,
                                                                        cell.persist(), [&](std::uint16_t) { return restores; });
    };
    {
        // One cell serves four calls because none of them may persist. In turn: no reading, a
        // maximum of 255 against the journalled 100, another boot, and a restore write that
        // returns false.
        JournalCell cell{journal};
        EXPECT_EQ(reconcile(std::nullopt, cell), DDCTransactionReconciliation::retryLater);
        EXPECT_EQ(reconcile(DDCCIBrightnessReading{70, 255}, cell), DDCTransactionReconciliation::manualReviewRequired);
        EXPECT_EQ(reconcile(DDCCIBrightnessReading{70, 100}, cell, false, "boot-2"), DDCTransactionReconciliation::manualReviewRequired);
        EXPECT_EQ(reconcile(DDCCIBrightnessReading{70, 100}, cell), DDCTransactionReconciliation::restorationFailed);
        EXPECT_EQ(cell.stored, journal);
        EXPECT_EQ(cell.persists, 0);
    }
    {
        JournalCell cell{journal};
        // The display already shows the original 30, so the entry is dropped without a write.
        EXPECT_EQ(reconcile(DDCCIBrightnessReading{30, 100}, cell), DDCTransactionReconciliation::clearedWithoutWrite);
        EXPECT_EQ(cell.stored, std::nullopt);
    }
    {
        JournalCell cell{journal};
        // 50 is neither the original 30 nor the target 70, so something else set it and the entry
        // gives way.
        EXPECT_EQ(reconcile(DDCCIBrightnessReading{50, 100}, cell), DDCTransactionReconciliation::externalOverrideRelinquished);
    }
    {
        JournalCell cell{journal};
        // 70 is still the journalled target, so the original is written back, and this time the
        // callback succeeds.
        EXPECT_EQ(reconcile(DDCCIBrightnessReading{70, 100}, cell, true), DDCTransactionReconciliation::restoredOriginal);
    }
    {
        JournalCell cell{ddcJournal({entry, ddcEntry('b')})};  // the stored journal moved on
        // A reading of 30 would clear the entry, but the cell holds two entries where one is
        // expected, so the persist throws.
        EXPECT_EQ(reconcile(DDCCIBrightnessReading{30, 100}, cell), DDCTransactionReconciliation::persistenceFailed);
    }
}

}  // namespace
}  // namespace zolvat
