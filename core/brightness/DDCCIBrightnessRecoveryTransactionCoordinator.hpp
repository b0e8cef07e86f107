/*
 * Defines the outcomes of a journaled brightness change and the callbacks through which it reaches
 * disk, clock and display. A change starts with apply, whose result tells the caller whether the
 * display was touched and whether an entry still needs attention. Entries left behind go to
 * reconcile, one at a time, together with a new reading. The callbacks can be replaced, so both
 * functions run without a real display or file.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "base/Date.hpp"
#include "base/EnumText.hpp"
#include "core/brightness/DDCCIBrightnessCodec.hpp"
#include "core/brightness/DDCCIBrightnessControlAdmission.hpp"
#include "core/brightness/DDCCIBrightnessRecoveryJournal.hpp"

namespace zolvat {

struct DDCCIBrightnessTransactionFailure {
    enum class Case {
        // The control step failed and did not restore the display. A failure that was restored is
        // reported as RestoredAfterFailure instead.
        controlFailure,
        invalidRequest,
        conflictingJournal,
        preparePersistenceFailed,
        // `control` reported success with a value other than the target.
        controlContractViolation,
        activationPersistenceFailed,
        cleanupPersistenceFailed,
    };

    Case kind = Case::invalidRequest;
    // For controlFailure only.
    std::optional<DDCCIBrightnessControlRefusal> control;

    static DDCCIBrightnessTransactionFailure of(Case kind) { return {kind, std::nullopt}; }
    static DDCCIBrightnessTransactionFailure controlFailed(DDCCIBrightnessControlFailure reason, bool restored) {
        return {Case::controlFailure, DDCCIBrightnessControlRefusal{reason, restored}};
    }
    bool operator==(const DDCCIBrightnessTransactionFailure&) const = default;
};

struct DDCCIBrightnessTransactionResult {
    // The target is on the display. The journal held here is the one just stored, and must be
    // given as `existing` to the next apply.
    struct Active {
        DDCCIBrightnessRecoveryJournal journal;
        bool operator==(const Active&) const = default;
    };
    // Returned only before `control` is called, so the display has not been touched.
    struct Refused {
        DDCCIBrightnessTransactionFailure failure;
        bool operator==(const Refused&) const = default;
    };
    // The change failed, the display was restored and the entry has been removed again.
    struct RestoredAfterFailure {
        DDCCIBrightnessControlFailure reason;
        bool operator==(const RestoredAfterFailure&) const = default;
    };
    // Returned only after `control` has run. The journal may still hold the display's entry, which
    // should then go to reconcile.
    struct RecoveryRequired {
        DDCCIBrightnessTransactionFailure failure;
        bool operator==(const RecoveryRequired&) const = default;
    };

    std::variant<Active, Refused, RestoredAfterFailure, RecoveryRequired> value;
    bool operator==(const DDCCIBrightnessTransactionResult&) const = default;
};

// The first two and restorationFailed leave the journal as it was. The cleared, relinquished and
// restored results mean the entry has been removed. persistenceFailed means the removal failed,
// possibly after the display had already been restored.
enum class DDCCIBrightnessReconciliationResult {
    retryLater,
    manualReviewRequired,
    clearedWithoutWrite,
    externalOverrideRelinquished,
    restoredOriginal,
    restorationFailed,
    persistenceFailed,
};
ZOLVAT_DECLARE_ENUM_TEXT(DDCCIBrightnessReconciliationResult)

// Ties a DDC/CI brightness change to the recovery journal: the journal on disk always describes a
// state from which the original value can be restored.
namespace DDCCIBrightnessRecoveryTransactionCoordinator {

// Replaces the stored journal (none: removes it), expecting `expected`; throws on failure.
using Persist = std::function<void(const std::optional<DDCCIBrightnessRecoveryJournal>& replacement,
                                   const std::optional<DDCCIBrightnessRecoveryJournal>& expected)>;
using Clock = std::function<Date()>;
using Control = std::function<DDCCIBrightnessControlApplication(const DDCCIBrightnessReading& before, std::uint16_t target)>;
// True when the display now shows the original value.
using Restore = std::function<bool(std::uint16_t originalValue)>;

// `now` dates the prepared entry, while `clock` is read again after `control` has run, so later
// journals carry the time at which the display had settled.
DDCCIBrightnessTransactionResult apply(const std::optional<DDCCIBrightnessRecoveryJournal>& existing,
                                       const std::string& bootIdentifier, const std::string& displayIdentity,
                                       const DDCCIBrightnessReading& before, std::uint16_t target, Date now,
                                       const Clock& clock, const Persist& persist, const Control& control);

// `entry` must be an exact copy of one in `journal`. An empty reading gives retryLater, but an
// empty boot or display identity gives manualReviewRequired.
DDCCIBrightnessReconciliationResult reconcile(const DDCCIBrightnessRecoveryJournal& journal,
                                              const DDCCIBrightnessRecoveryEntry& entry,
                                              const std::optional<std::string>& currentBootIdentifier,
                                              const std::optional<std::string>& observedIdentity,
                                              const std::optional<DDCCIBrightnessReading>& reading, Date now,
                                              const Persist& persist, const Restore& restore);

}  // namespace DDCCIBrightnessRecoveryTransactionCoordinator

}  // namespace zolvat
