/*
 * Holds the inputs, the possible answers and the entry points of the guardian's rules. A caller
 * fills an observation with present values, adds a policy of limits and authorised profiles, and
 * passes both to evaluate. The fan mode evidence is rated into a ModeResult, which evaluate also
 * hands to the rules for another boot. The result is one decision alternative that the caller must
 * carry out, since nothing here touches the fans or the journal file.
 */
#pragma once

// The guardian's decision: from the journal (or its absence), what the guardian sees now, its
// policy and the time, what must happen to the fans. A pure function that never fails; every
// refusal is a decision naming its reason.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/Duration.hpp"
#include "base/EnumText.hpp"
#include "core/fan/FanControlLease.hpp"
#include "core/fan/FanRecoveryJournal.hpp"
#include "core/fan/FanRecoveryModeEvidence.hpp"
#include "core/fan/FanRecoveryProfileAuthority.hpp"

namespace zolvat {

// What holds at the moment of the pass. The identity strings are compared with those stored in the
// journal, and most of them also with the policy's authority.
struct FanRecoveryGuardianObservation {
    std::string currentBootIdentifier;
    std::string currentModelIdentifier;
    std::string currentFanSetDigest;
    std::string currentRecoveryProfileDigest;
    std::string currentOperatingSystemBuild;
    std::string currentGuardianBuild;
    std::string currentAuthorityCampaignDigest;
    // False until set, so an observation that leaves it out can never satisfy the profile check.
    bool recoveryProfileReady = false;
    // Absent evidence is not read as automatic fans; it is rated invalid with
    // modeEvidenceUnavailable.
    std::optional<FanRecoveryModeEvidence> modeEvidence;
    std::optional<AuthenticatedFanControllerHeartbeat> controllerHeartbeat;
    FanControlLifecycle lifecycle = FanControlLifecycle::normal;

    bool operator==(const FanRecoveryGuardianObservation&) const = default;
};

// Every limit of the engine; the system supplies no defaults.
struct FanRecoveryGuardianPolicy {
    // Keyed by model identifier, which must equal the one inside the authority for a lookup to
    // succeed.
    std::map<std::string, FanRecoveryProfileAuthority> authorizedRecoveryProfiles;
    Seconds maximumLeaseDuration{0};
    // Left at zero, this accepts only a heartbeat observed exactly at the evaluation time; the
    // same holds for the mode evidence limit.
    Seconds maximumHeartbeatAge{0};
    Seconds maximumModeEvidenceAge{0};
    // Compared with the journal's attempt count after passing through the validator's
    // restorationAttemptLimit, not directly.
    std::int64_t maximumRestorationAttempts = 0;

    // The authority under this model, when it is valid and matches every given value.
    std::optional<FanRecoveryProfileAuthority> authorizedProfile(const std::string& modelIdentifier,
                                                                 std::int64_t fanCount,
                                                                 const std::string& recoveryProfileDigest,
                                                                 const std::string& operatingSystemBuild,
                                                                 const std::string& guardianBuild,
                                                                 const std::string& authorityCampaignDigest) const;

    bool operator==(const FanRecoveryGuardianPolicy&) const = default;
};

// The order matters: the engine's name table follows it, and the first enumerator is the value
// left in a valid ModeResult.
enum class FanRecoveryGuardianReason {
    invalidJournal,
    modeEvidenceUnavailable,
    staleModeEvidence,
    bootMismatch,
    modelMismatch,
    fanSetMismatch,
    recoveryProfileMismatch,
    operatingSystemBuildMismatch,
    guardianBuildMismatch,
    authorityCampaignMismatch,
    recoveryProfileUnavailable,
    controllerIdentityMismatch,
    leaseMismatch,
    staleHeartbeat,
    leaseExpired,
    lifecycleTransition,
    mutationObservedBeforeActivation,
    restorationRetry,
    restorationFailed,
    journalContradiction,
    unsafeLockPersisted,
    orphanedManualMode,
};
ZOLVAT_DECLARE_ENUM_TEXT(FanRecoveryGuardianReason)
ZOLVAT_DECLARE_CODING(FanRecoveryGuardianReason)

struct FanRecoveryGuardianDecision {
    // Given when the mode evidence is invalid and the journal is absent or still prepared, so
    // nothing is yet recorded as boosted.
    struct Unavailable {
        FanRecoveryGuardianReason reason;
        bool operator==(const Unavailable&) const = default;
    };
    // A prepared journal may go on waiting: no fan is manual, the heartbeat matches and the lease
    // runs. The deadline is the lease's expiry.
    struct Arm {
        Date deadline;
        bool operator==(const Arm&) const = default;
    };
    // The counterpart of Arm for an active boost with manual fans; its deadline is also the
    // lease's expiry.
    struct Monitor {
        Date deadline;
        bool operator==(const Monitor&) const = default;
    };
    // Not limited to the prepared phase: a changed boot or lifecycle with no manual fans also
    // clears journals of other phases this way.
    struct ClearPrepared {
        FanRecoveryGuardianReason reason;
        bool operator==(const ClearPrepared&) const = default;
    };
    struct RestoreAppleAutomatic {
        FanRecoveryGuardianReason reason;
        // Taken from the journal within the same boot, and from the current mode evidence after a
        // boot change.
        std::vector<std::int64_t> fanIndices;
        bool operator==(const RestoreAppleAutomatic&) const = default;
    };
    // Asks for a lock that outlasts the pass where a journal exists to record it. The reason
    // itself is not among the fields changed in the journal.
    struct LockUnsafe {
        FanRecoveryGuardianReason reason;
        bool operator==(const LockUnsafe&) const = default;
    };
    // Needs both an absent journal and valid evidence without a manual fan; unreadable modes never
    // count as dormant.
    struct Dormant {
        bool operator==(const Dormant&) const = default;
    };
    // Carries no reason because it is not a failure: the fans read as automatic and the journal
    // has served its purpose.
    struct ClearVerifiedJournal {
        bool operator==(const ClearVerifiedJournal&) const = default;
    };

    // Exactly one alternative is held. Code that visits it, such as the coordinator, must be
    // extended together with this list.
    std::variant<Unavailable, Arm, Monitor, ClearPrepared, RestoreAppleAutomatic, LockUnsafe, Dormant,
                 ClearVerifiedJournal>
        value;

    static FanRecoveryGuardianDecision unavailable(FanRecoveryGuardianReason reason) { return {Unavailable{reason}}; }
    static FanRecoveryGuardianDecision arm(Date deadline) { return {Arm{deadline}}; }
    static FanRecoveryGuardianDecision monitor(Date deadline) { return {Monitor{deadline}}; }
    static FanRecoveryGuardianDecision clearPrepared(FanRecoveryGuardianReason reason) { return {ClearPrepared{reason}}; }
    static FanRecoveryGuardianDecision restoreAppleAutomatic(FanRecoveryGuardianReason reason,
                                                             std::vector<std::int64_t> fanIndices) {
        return {RestoreAppleAutomatic{reason, std::move(fanIndices)}};
    }
    static FanRecoveryGuardianDecision lockUnsafe(FanRecoveryGuardianReason reason) { return {LockUnsafe{reason}}; }
    static FanRecoveryGuardianDecision dormant() { return {Dormant{}}; }
    static FanRecoveryGuardianDecision clearVerifiedJournal() { return {ClearVerifiedJournal{}}; }

    bool operator==(const FanRecoveryGuardianDecision&) const = default;
};

namespace FanRecoveryGuardianEngine {

// The mode evidence as judged: valid with the evidence, or invalid with the reason.
struct ModeResult {
    // Whether this is present is the sole test of validity, so the two fields cannot contradict
    // each other.
    std::optional<FanRecoveryModeEvidence> evidence;  // present when valid
    FanRecoveryGuardianReason reason = FanRecoveryGuardianReason::modeEvidenceUnavailable;  // when invalid

    // The empty braces set the reason to the first enumerator, invalidJournal, which means nothing
    // here. Read the reason only when isValid() is false.
    static ModeResult valid(FanRecoveryModeEvidence evidence) { return {std::move(evidence), {}}; }
    static ModeResult invalid(FanRecoveryGuardianReason reason) { return {std::nullopt, reason}; }
    bool isValid() const { return evidence.has_value(); }
    // False for invalid evidence too, so false proves automatic fans only after isValid() has been
    // checked.
    bool hasManualFans() const { return evidence && !evidence->manualFanIndices.empty(); }
    bool operator==(const ModeResult&) const = default;
};

FanRecoveryGuardianDecision evaluate(const std::optional<FanRecoveryJournal>& journal,
                                     const FanRecoveryGuardianObservation& observation,
                                     const FanRecoveryGuardianPolicy& policy, Date now);

// The age limit is inclusive, and evidence dated after now is refused. A valid result holds its
// own copy of the evidence.
ModeResult checkModeEvidence(const std::optional<FanRecoveryModeEvidence>& evidence, Date now, Seconds maximumAge);

// The rules for a valid journal written in another boot.
FanRecoveryGuardianDecision evaluateBootMismatch(const FanRecoveryJournal& journal, const ModeResult& mode,
                                                 const FanRecoveryGuardianObservation& observation,
                                                 const FanRecoveryGuardianPolicy& policy);

}  // namespace FanRecoveryGuardianEngine

}  // namespace zolvat
