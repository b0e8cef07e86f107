#pragma once

// One fan boost as a journaled transaction: every record must describe the same boost, the
// safety engine must grant it, the journal is persisted before any fan is touched, the boost is
// proven by read-back and granted once more before the journal is marked active. Any failure
// after the journal was persisted returns the fans to automatic control through recovery.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Coding.hpp"
#include "base/Duration.hpp"
#include "base/EnumText.hpp"
#include "base/Error.hpp"
#include "core/fan/FanControlSafetyEngine.hpp"
#include "core/fan/FanRecoveryJournalStore.hpp"
#include "core/fan/FanRecoveryModeEvidence.hpp"

namespace zolvat {

// The fan hardware. Each body may be called from any thread and reports a failure by throwing.
struct FanBoostHardwareActuator {
    // Returns only once every listed fan runs under manual control at its target.
    std::function<void(const std::vector<FanBoostTarget>& targets)> applyBody;
    // Returns only once the listed fans are back under automatic control.
    std::function<void(const std::vector<std::int64_t>& fanIndices)> restoreBody;
    // Reads every fan's mode afresh (never from a cache) and stamps the read.
    std::function<FanRecoveryModeEvidence()> readModeBody;
};

enum class FanBoostTransactionStage {
    invalidPreparation,
    recoveryProfileMismatch,
    safetyRefusal,
    journalPrepare,
    boostMutation,
    boostReadBack,
    activationSafetyRefusal,
    journalActivation,
    restorationPrepare,
    restorationMutation,
    restorationReadBack,
    restorationVerification,
    journalRemoval,
    unsafeLockCommit,
};
ZOLVAT_DECLARE_ENUM_TEXT(FanBoostTransactionStage)
ZOLVAT_DECLARE_CODING(FanBoostTransactionStage)

enum class FanBoostRecoveryOutcome {
    restoredAndCleared,              // fans verified automatic, journal removed
    restoredJournalRetained,         // fans verified automatic; the verified journal stays
    automaticObservedJournalPending, // fans verified automatic; the journal stays pending
    deferredToGuardian,              // automatic control not proven; the guardian must act
    unsafeLocked,                    // attempts exhausted; journal locked, nothing restored
};
ZOLVAT_DECLARE_ENUM_TEXT(FanBoostRecoveryOutcome)
ZOLVAT_DECLARE_CODING(FanBoostRecoveryOutcome)

struct FanBoostRecoveryResult {
    FanBoostRecoveryOutcome outcome = FanBoostRecoveryOutcome::deferredToGuardian;
    std::optional<FanBoostTransactionStage> failedStage;

    bool operator==(const FanBoostRecoveryResult&) const = default;
};
ZOLVAT_DECLARE_CODING(FanBoostRecoveryResult)

class FanBoostTransactionFailure : public Error {
public:
    FanBoostTransactionFailure(FanBoostTransactionStage stage, std::optional<FanBoostRecoveryResult> recovery);

    FanBoostTransactionStage stage() const { return stage_; }
    // Absent when no fan was touched; present when recovery ran.
    const std::optional<FanBoostRecoveryResult>& recovery() const { return recovery_; }

    bool operator==(const FanBoostTransactionFailure& other) const {
        return stage_ == other.stage_ && recovery_ == other.recovery_;
    }

private:
    FanBoostTransactionStage stage_;
    std::optional<FanBoostRecoveryResult> recovery_;
};

namespace FanBoostRequestDigest {

// None without targets, with more than 8, with a repeated or negative fan index or a speed that
// is not finite. Independent of the order the targets are listed in.
std::optional<std::string> digest(const FanBoostRequest& request);

}  // namespace FanBoostRequestDigest

// Holds no changing state: the journal is the state. Callers must not run two operations on one
// coordinator at once; the repository's compare-and-swap makes a conflicting write fail.
class FanBoostTransactionCoordinator {
public:
    FanBoostTransactionCoordinator(std::shared_ptr<const FanRecoveryJournalRepository> repository,
                                   FanBoostHardwareActuator actuator, std::function<Date()> clock,
                                   Seconds maximumModeEvidenceAge, std::int64_t maximumRestorationAttempts,
                                   FanControlSafetyPolicy safetyPolicy);

    // The persisted journal in phase `boostActive`; throws FanBoostTransactionFailure.
    FanRecoveryJournal boost(const FanBoostRequest& request, const FanRecoveryJournal& preparedJournal,
                             const FanHardwareEnvelope& envelope, const FanControlSafetySnapshot& snapshot) const;

    // Returns the fans of `journal` (the journal believed stored) to automatic control and settles
    // the journal; never throws.
    FanBoostRecoveryResult recover(const FanRecoveryJournal& journal) const;

private:
    std::shared_ptr<const FanRecoveryJournalRepository> repository_;
    FanBoostHardwareActuator actuator_;
    std::function<Date()> clock_;
    Seconds maximumModeEvidenceAge_;
    std::int64_t maximumRestorationAttempts_;
    FanControlSafetyPolicy safetyPolicy_;
};

}  // namespace zolvat
