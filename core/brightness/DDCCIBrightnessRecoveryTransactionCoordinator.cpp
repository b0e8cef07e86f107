/*
 * Carries out a brightness change under the protection of a journal entry, and later settles such
 * entries. apply records the original value as prepared, lets `control` change the display, then
 * marks the entry active. reconcile takes an entry with a new reading and clears it, gives it up
 * or restores the original value. Each persist call names the journal it expects to replace, so
 * the two functions depend on the caller passing the journal as last stored. Disk, clock and
 * display are reached through the callbacks alone.
 */
#include "core/brightness/DDCCIBrightnessRecoveryTransactionCoordinator.hpp"

#include <array>
#include <string_view>

#include "core/records/TextChecks.hpp"

namespace zolvat {

namespace {
// Kept in the same order as the enumerators of DDCCIBrightnessReconciliationResult, since the
// names carry no other link to them.
constexpr std::array<std::string_view, 7> kReconciliationNames{
    "retryLater", "manualReviewRequired", "clearedWithoutWrite", "externalOverrideRelinquished",
    "restoredOriginal", "restorationFailed", "persistenceFailed"};
}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(DDCCIBrightnessReconciliationResult, kReconciliationNames)

namespace DDCCIBrightnessRecoveryTransactionCoordinator {

namespace {

using TransactionResult = DDCCIBrightnessTransactionResult;
using TransactionFailure = DDCCIBrightnessTransactionFailure;
using FailureCase = TransactionFailure::Case;
using TransactionReconciliation = DDCCIBrightnessReconciliationResult;

TransactionResult refusedTransaction(FailureCase kind) { return {TransactionResult::Refused{TransactionFailure::of(kind)}}; }
TransactionResult recoveryRequired(TransactionFailure failure) { return {TransactionResult::RecoveryRequired{std::move(failure)}}; }

// Uses the codec as a validity check and drops the bytes, so a journal that could not be stored is
// noticed before anything depends on it.
bool encodes(const DDCCIBrightnessRecoveryJournal& journal, Date now) {
    try {
        DDCCIBrightnessRecoveryCodec::encode(journal, now);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Turns a throwing persist into false, so that callers can report which step failed.
bool persisted(const Persist& persist, const std::optional<DDCCIBrightnessRecoveryJournal>& replacement,
               const std::optional<DDCCIBrightnessRecoveryJournal>& expected) {
    try {
        persist(replacement, expected);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// The journal without `identity`'s entry, or nothing when no entry remains (the file goes).
std::optional<DDCCIBrightnessRecoveryJournal> without(const DDCCIBrightnessRecoveryJournal& journal,
                                                      const std::string& identity, Date updatedAt) {
    std::vector<DDCCIBrightnessRecoveryEntry> remaining;
    for (const auto& entry : journal.entries) {
        if (entry.displayIdentityHMACSHA256 != identity) remaining.push_back(entry);
    }
    // A journal without entries is never stored; nullopt makes persist remove the file.
    if (remaining.empty()) return std::nullopt;
    return DDCCIBrightnessRecoveryJournal(1, journal.bootIdentifier, updatedAt, std::move(remaining));
}

bool isIdentity(const std::string& text) { return text.size() == 64 && !containsNonLowercaseHexCharacter(text); }

}  // namespace

TransactionResult apply(const std::optional<DDCCIBrightnessRecoveryJournal>& existing, const std::string& bootIdentifier,
             const std::string& displayIdentity, const DDCCIBrightnessReading& before, std::uint16_t target, Date now,
             const Clock& clock, const Persist& persist, const Control& control) {
    // With a maximum of 100 and a current value of 40, a target of 101 is refused, and so is 40,
    // because original and target must differ for reconcile to tell them apart.
    if (before.maximumValue == 0 || before.currentValue > before.maximumValue || target > before.maximumValue ||
        target == before.currentValue || !isIdentity(displayIdentity) || !isValidBoundedIdentifier(bootIdentifier)) {
        return refusedTransaction(FailureCase::invalidRequest);
    }
    if (existing) {
        bool holdsDisplay = false;
        for (const auto& entry : existing->entries) holdsDisplay = holdsDisplay || entry.displayIdentityHMACSHA256 == displayIdentity;
        // A second entry for the same display would save the value set by the first change as its
        // original, and the real one would be lost. A journal from another boot must be settled
        // first, not extended.
        if (!encodes(*existing, now) || existing->bootIdentifier != bootIdentifier || holdsDisplay ||
            existing->entries.size() >= DDCCIBrightnessRecoveryCodec::maximumEntryCount) {
            return refusedTransaction(FailureCase::conflictingJournal);
        }
    }

    const DDCCIBrightnessRecoveryEntry prepared{displayIdentity, before.currentValue, target, before.maximumValue,
                                                DDCCIBrightnessRecoveryPhase::prepared, now};
    std::vector<DDCCIBrightnessRecoveryEntry> entries = existing ? existing->entries : std::vector<DDCCIBrightnessRecoveryEntry>{};
    entries.push_back(prepared);
    const DDCCIBrightnessRecoveryJournal preparedJournal(1, bootIdentifier, now, std::move(entries));
    // Checked before persisting, so a journal the codec refuses counts as an invalid request and
    // not as a disk failure.
    if (!encodes(preparedJournal, now)) return refusedTransaction(FailureCase::invalidRequest);
    // Write-ahead: the original value is on disk before the display is touched.
    if (!persisted(persist, preparedJournal, existing)) return refusedTransaction(FailureCase::preparePersistenceFailed);

    const DDCCIBrightnessControlApplication outcome = control(before, target);
    if (const DDCCIBrightnessControlRefusal* failure = outcome.failure()) {
        // The prepared entry stays stored, because it holds the original value that reconcile
        // still needs.
        if (!failure->restored) return recoveryRequired(TransactionFailure::controlFailed(failure->reason, false));
        // The display is back at its original value, so the entry has served its purpose. If it
        // cannot be removed, recovery is still required, since the journal would go on claiming a
        // change.
        const std::optional<DDCCIBrightnessRecoveryJournal> cleaned = without(preparedJournal, displayIdentity, clock());
        if (!persisted(persist, cleaned, preparedJournal)) return recoveryRequired(TransactionFailure::of(FailureCase::cleanupPersistenceFailed));
        return {TransactionResult::RestoredAfterFailure{failure->reason}};
    }
    // Success with another value than the one asked for matches neither value in the entry, so the
    // entry stays prepared and is not made active.
    if (std::get<DDCCIBrightnessControlApplication::Succeeded>(outcome.value).appliedValue != target) {
        return recoveryRequired(TransactionFailure::of(FailureCase::controlContractViolation));
    }

    const Date activatedAt = clock();
    std::vector<DDCCIBrightnessRecoveryEntry> activeEntries;
    for (const auto& entry : preparedJournal.entries) {
        // Entries of other displays are carried over unchanged. At most one entry can equal
        // `prepared`, as a journal already holding this display was refused above.
        activeEntries.push_back(entry == prepared ? entry.withPhase(DDCCIBrightnessRecoveryPhase::active) : entry);
    }
    const DDCCIBrightnessRecoveryJournal activeJournal(1, bootIdentifier, activatedAt, std::move(activeEntries));
    // A failure here leaves the new brightness on the display, with the prepared entry as the last
    // one known to be stored. That entry already has both values, so recovery can work from it.
    if (!encodes(activeJournal, activatedAt) || !persisted(persist, activeJournal, preparedJournal)) {
        return recoveryRequired(TransactionFailure::of(FailureCase::activationPersistenceFailed));
    }
    return {TransactionResult::Active{activeJournal}};
}

TransactionReconciliation reconcile(const DDCCIBrightnessRecoveryJournal& journal, const DDCCIBrightnessRecoveryEntry& entry,
                         const std::optional<std::string>& currentBootIdentifier,
                         const std::optional<std::string>& observedIdentity,
                         const std::optional<DDCCIBrightnessReading>& reading, Date now, const Persist& persist,
                         const Restore& restore) {
    // The entry must occur exactly once and be equal in every field, so a stale copy held by the
    // caller cannot steer the restore. Its phase is not looked at further: prepared and active
    // entries are settled alike.
    std::size_t matches = 0;
    bool exact = true;
    for (const auto& candidate : journal.entries) {
        if (candidate.displayIdentityHMACSHA256 == entry.displayIdentityHMACSHA256) {
            ++matches;
            exact = exact && candidate == entry;
        }
    }
    if (matches != 1 || !exact || !encodes(journal, now)) return TransactionReconciliation::manualReviewRequired;
    if (!currentBootIdentifier || *currentBootIdentifier != journal.bootIdentifier) return TransactionReconciliation::manualReviewRequired;
    if (!observedIdentity || *observedIdentity != entry.displayIdentityHMACSHA256) return TransactionReconciliation::manualReviewRequired;
    // Comes after the boot and identity checks, so that waiting is suggested only for a display
    // already known to be the right one.
    if (!reading) return TransactionReconciliation::retryLater;
    if (reading->maximumValue != entry.maximumValue) return TransactionReconciliation::manualReviewRequired;

    auto removeEntry = [&](TransactionReconciliation success) {
        // The untouched journal is passed as the expected one, so a journal changed on disk in the
        // meantime is not overwritten.
        return persisted(persist, without(journal, entry.displayIdentityHMACSHA256, now), journal)
                   ? success
                   : TransactionReconciliation::persistenceFailed;
    };
    if (reading->currentValue == entry.originalValue) return removeEntry(TransactionReconciliation::clearedWithoutWrite);
    if (reading->currentValue != entry.targetValue) return removeEntry(TransactionReconciliation::externalOverrideRelinquished);
    // The display is restored before the entry goes; the other order would lose the original value
    // if the restore failed. For original 40 and target 70, a reading of 70 calls restore(40). If
    // removal then fails, the next pass reads 40 and clears the entry without another write.
    if (!restore(entry.originalValue)) return TransactionReconciliation::restorationFailed;
    return removeEntry(TransactionReconciliation::restoredOriginal);
}

}  // namespace DDCCIBrightnessRecoveryTransactionCoordinator

}  // namespace zolvat
