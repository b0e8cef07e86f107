/*
 * Judges a recovery journal against the present state of the machine and picks one decision.
 * evaluate first rates the mode evidence, then narrows the case: no journal, invalid journal,
 * other boot, changed identity, missing profile, persisted lock, invalid evidence, lifecycle
 * change, and last the rules of each journal phase. The first test that settles the matter
 * supplies the reason, so the order of the tests decides which reason is reported when several
 * apply. The helpers return a first failure or nullopt and change nothing, and no state survives a
 * call.
 */
#include "core/fan/FanRecoveryGuardianEngine.hpp"

#include <algorithm>
#include <set>

#include "core/fan/FanRecoveryJournalValidator.hpp"

namespace zolvat {

namespace {

using GuardianReason = FanRecoveryGuardianReason;
using GuardianDecision = FanRecoveryGuardianDecision;
using GuardianJournalPhase = FanRecoveryJournalPhase;
using FanRecoveryGuardianEngine::ModeResult;

// The names stand in the same order as the enumerators of FanRecoveryGuardianReason, and both must
// be edited together. A name left out would shift those after it and leave an empty one at the
// end; a surplus name would not compile.
constexpr std::array<std::string_view, 22> kGuardianReasonNames{
    "invalidJournal",           "modeEvidenceUnavailable",
    "staleModeEvidence",        "bootMismatch",
    "modelMismatch",            "fanSetMismatch",
    "recoveryProfileMismatch",  "operatingSystemBuildMismatch",
    "guardianBuildMismatch",    "authorityCampaignMismatch",
    "recoveryProfileUnavailable", "controllerIdentityMismatch",
    "leaseMismatch",            "staleHeartbeat",
    "leaseExpired",             "lifecycleTransition",
    "mutationObservedBeforeActivation", "restorationRetry",
    "restorationFailed",        "journalContradiction",
    "unsafeLockPersisted",      "orphanedManualMode",
};

// This tolerance goes to the journal validator only. Heartbeats and mode evidence get none: one
// dated even slightly after now is rejected as stale.
constexpr Seconds kAllowedClockSkew{2};

// The first reason the heartbeat does not vouch for this journal's boost, or nullopt.
std::optional<GuardianReason> heartbeatFailure(const FanRecoveryJournal& journal,
                                       const FanRecoveryGuardianObservation& observation,
                                       const FanRecoveryGuardianPolicy& policy, Date now) {
    // Identity is compared before age, so an old heartbeat from another controller is reported as
    // an identity mismatch, not as stale.
    const auto& heartbeat = observation.controllerHeartbeat;
    if (!heartbeat) return GuardianReason::staleHeartbeat;
    if (heartbeat->controllerInstanceID != journal.controllerInstanceID) return GuardianReason::controllerIdentityMismatch;
    if (heartbeat->leaseID != journal.lease.id) return GuardianReason::leaseMismatch;
    if (heartbeat->observedAt > now) return GuardianReason::staleHeartbeat;
    // An age equal to the maximum still passes: with a limit of 3 s, a heartbeat 3 s old is
    // accepted and one 3.1 s old is stale. The negated form also rejects an age that does not
    // compare at all.
    if (!(timeBetween(heartbeat->observedAt, now) <= policy.maximumHeartbeatAge)) return GuardianReason::staleHeartbeat;
    return std::nullopt;
}

std::optional<GuardianReason> identityMismatch(const FanRecoveryJournal& journal,
                                       const FanRecoveryGuardianObservation& observation) {
    // The values must match exactly, and the first difference in this order is the one reported.
    // The boot identifier is not among them because evaluate sends a changed boot down its own
    // path beforehand.
    if (journal.modelIdentifier != observation.currentModelIdentifier) return GuardianReason::modelMismatch;
    if (journal.fanSetDigest != observation.currentFanSetDigest) return GuardianReason::fanSetMismatch;
    if (journal.recoveryProfileDigest != observation.currentRecoveryProfileDigest) return GuardianReason::recoveryProfileMismatch;
    if (journal.operatingSystemBuild != observation.currentOperatingSystemBuild) {
        return GuardianReason::operatingSystemBuildMismatch;
    }
    if (journal.guardianBuild != observation.currentGuardianBuild) return GuardianReason::guardianBuildMismatch;
    if (journal.authorityCampaignDigest != observation.currentAuthorityCampaignDigest) {
        return GuardianReason::authorityCampaignMismatch;
    }
    return std::nullopt;
}

// A ready, authorised recovery profile for the current environment and this many fans.
bool recoveryProfileAvailable(const FanRecoveryGuardianObservation& observation,
                              const FanRecoveryGuardianPolicy& policy, std::size_t fanCount) {
    // The observed ready flag alone is not enough: the policy must also hold an authority matching
    // the current environment, both digests and the exact fan count.
    return observation.recoveryProfileReady &&
           policy
               .authorizedProfile(observation.currentModelIdentifier, static_cast<std::int64_t>(fanCount),
                                  observation.currentRecoveryProfileDigest, observation.currentOperatingSystemBuild,
                                  observation.currentGuardianBuild, observation.currentAuthorityCampaignDigest)
               .has_value();
}

}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(FanRecoveryGuardianReason, kGuardianReasonNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(FanRecoveryGuardianReason)

std::optional<FanRecoveryProfileAuthority> FanRecoveryGuardianPolicy::authorizedProfile(
    const std::string& modelIdentifier, std::int64_t fanCount, const std::string& recoveryProfileDigest,
    const std::string& operatingSystemBuild, const std::string& guardianBuild,
    const std::string& authorityCampaignDigest) const {
    // The map holds one authority per model, so there is no second candidate to try when this one
    // differs in build or digest.
    auto found = authorizedRecoveryProfiles.find(modelIdentifier);
    if (found == authorizedRecoveryProfiles.end()) return std::nullopt;
    const FanRecoveryProfileAuthority& authority = found->second;
    // The authority's own model is compared as well as the map key, so an entry filed under the
    // wrong model is not accepted. One differing value is enough to refuse it.
    if (!authority.isValid() || authority.modelIdentifier != modelIdentifier || authority.fanCount != fanCount ||
        authority.validatedProfileDigest != recoveryProfileDigest ||
        authority.operatingSystemBuild != operatingSystemBuild || authority.guardianBuild != guardianBuild ||
        authority.qualificationCampaignDigest != authorityCampaignDigest) {
        return std::nullopt;
    }
    return authority;
}

namespace FanRecoveryGuardianEngine {

// Checks run from presence to age to content, so old evidence is reported as stale even if its fan
// lists are malformed as well.
ModeResult checkModeEvidence(const std::optional<FanRecoveryModeEvidence>& evidence, Date now, Seconds maximumAge) {
    if (!evidence) return ModeResult::invalid(GuardianReason::modeEvidenceUnavailable);
    if (evidence->observedAt > now) return ModeResult::invalid(GuardianReason::staleModeEvidence);
    if (!(timeBetween(evidence->observedAt, now) <= maximumAge)) return ModeResult::invalid(GuardianReason::staleModeEvidence);
    // Malformed content shares its reason with missing evidence, since neither tells which fans
    // are under manual control.
    if (!FanRecoveryJournalValidator::isValidFanIndexList(evidence->fanIndices)) return ModeResult::invalid(GuardianReason::modeEvidenceUnavailable);
    // Each manual fan must be a known fan and appear once. With fans 0 and 1, a manual list of 2
    // fails as unknown, and a list of 0, 0 fails at the second insert.
    std::set<std::int64_t> seen;
    for (std::int64_t manual : evidence->manualFanIndices) {
        bool known = std::find(evidence->fanIndices.begin(), evidence->fanIndices.end(), manual) !=
                     evidence->fanIndices.end();
        if (!known) return ModeResult::invalid(GuardianReason::modeEvidenceUnavailable);
        if (!seen.insert(manual).second) return ModeResult::invalid(GuardianReason::modeEvidenceUnavailable);
    }
    return ModeResult::valid(*evidence);
}

FanRecoveryGuardianDecision evaluateBootMismatch(const FanRecoveryJournal& journal, const ModeResult& mode,
                                                 const FanRecoveryGuardianObservation& observation,
                                                 const FanRecoveryGuardianPolicy& policy) {
    // Neither the old journal nor the evidence can tell how the fans stand in this boot, so the
    // result is a lock.
    if (!mode.isValid()) return GuardianDecision::lockUnsafe(GuardianReason::bootMismatch);
    if (!mode.hasManualFans()) {
        // With no fan under manual control the old journal has nothing left to guard and is
        // cleared whatever its phase, an unsafeLocked one included. Only a restoredVerified
        // journal is cleared without a reason.
        return journal.phase == GuardianJournalPhase::restoredVerified ? GuardianDecision::clearVerifiedJournal()
                                                        : GuardianDecision::clearPrepared(GuardianReason::bootMismatch);
    }
    // The fans to hand back are the ones read now: the journal's boot is gone.
    const auto& fans = mode.evidence->fanIndices;
    // The profile is looked up with the number of fans read now, not the journal's count.
    if (recoveryProfileAvailable(observation, policy, fans.size())) {
        return GuardianDecision::restoreAppleAutomatic(GuardianReason::bootMismatch, fans);
    }
    return GuardianDecision::lockUnsafe(GuardianReason::recoveryProfileUnavailable);
}

FanRecoveryGuardianDecision evaluate(const std::optional<FanRecoveryJournal>& journal,
                                     const FanRecoveryGuardianObservation& observation,
                                     const FanRecoveryGuardianPolicy& policy, Date now) {
    // The evidence is rated first, but an invalid result is acted on only where a branch below
    // asks for it, because its meaning depends on the journal.
    ModeResult mode = checkModeEvidence(observation.modeEvidence, now, policy.maximumModeEvidenceAge);
    bool manualFans = mode.hasManualFans();

    // Without a journal, manual fans have no record of who set them, so they lead to a lock and
    // not to a restore.
    if (!journal) {
        if (!mode.isValid()) return GuardianDecision::unavailable(mode.reason);
        return manualFans ? GuardianDecision::lockUnsafe(GuardianReason::orphanedManualMode) : GuardianDecision::dormant();
    }
    // The validator returns a value when it finds something wrong. This comes before any use of
    // the journal's fields, since the later rules rely on them.
    if (FanRecoveryJournalValidator::validate(*journal, now, policy.maximumLeaseDuration, kAllowedClockSkew)) {
        return GuardianDecision::lockUnsafe(GuardianReason::invalidJournal);
    }
    // This precedes the identity checks, so a build changed across a restart is handled by the
    // boot rules and not locked as a build mismatch.
    if (journal->bootIdentifier != observation.currentBootIdentifier) {
        return evaluateBootMismatch(*journal, mode, observation, policy);
    }
    if (auto mismatch = identityMismatch(*journal, observation)) return GuardianDecision::lockUnsafe(*mismatch);
    if (!recoveryProfileAvailable(observation, policy, journal->fanIndices.size())) {
        return GuardianDecision::lockUnsafe(GuardianReason::recoveryProfileUnavailable);
    }
    // Within the same boot a persisted lock stands, even when no fan is manual any more.
    // Mismatches found above are reported ahead of it.
    if (journal->phase == GuardianJournalPhase::unsafeLocked) return GuardianDecision::lockUnsafe(GuardianReason::unsafeLockPersisted);

    const auto& fans = journal->fanIndices;
    // Blind to the fan modes, the journal's phase decides. An active or pending boost may have
    // left fans manual, so they are restored; a prepared one is left in place. Since unsafeLocked
    // has already returned, the default case means restoredVerified.
    if (!mode.isValid()) {
        switch (journal->phase) {
            case GuardianJournalPhase::boostActive:
            case GuardianJournalPhase::restorationPending: return GuardianDecision::restoreAppleAutomatic(mode.reason, fans);
            case GuardianJournalPhase::prepared: return GuardianDecision::unavailable(mode.reason);
            default: return GuardianDecision::lockUnsafe(GuardianReason::journalContradiction);
        }
    }
    // Outside the normal lifecycle no phase may continue: manual fans are restored, otherwise the
    // journal is cleared, even with a running lease and a fresh heartbeat.
    if (observation.lifecycle != FanControlLifecycle::normal) {
        return manualFans ? GuardianDecision::restoreAppleAutomatic(GuardianReason::lifecycleTransition, fans)
                          : GuardianDecision::clearPrepared(GuardianReason::lifecycleTransition);
    }

    // The comparison is strict, so a lease that expires at 100 s has already ended at 100 s.
    bool leaseRunning = journal->lease.expiresAt > now;
    switch (journal->phase) {
        case GuardianJournalPhase::prepared:
            // A prepared journal means the boost is not yet recorded as active, so a manual fan
            // here contradicts it and is undone before heartbeat or lease are considered.
            if (manualFans) return GuardianDecision::restoreAppleAutomatic(GuardianReason::mutationObservedBeforeActivation, fans);
            if (auto failure = heartbeatFailure(*journal, observation, policy, now)) return GuardianDecision::clearPrepared(*failure);
            return leaseRunning ? GuardianDecision::arm(journal->lease.expiresAt) : GuardianDecision::clearPrepared(GuardianReason::leaseExpired);
        case GuardianJournalPhase::boostActive:
            // The fans already read as automatic, so there is nothing to restore and the journal
            // can go.
            if (!manualFans) return GuardianDecision::clearVerifiedJournal();
            // The lease is tested before the heartbeat, so when both have run out the reason is
            // leaseExpired; the prepared phase tests them the other way round.
            if (!leaseRunning) return GuardianDecision::restoreAppleAutomatic(GuardianReason::leaseExpired, fans);
            if (auto failure = heartbeatFailure(*journal, observation, policy, now)) {
                return GuardianDecision::restoreAppleAutomatic(*failure, fans);
            }
            return GuardianDecision::monitor(journal->lease.expiresAt);
        case GuardianJournalPhase::restorationPending:
            if (!manualFans) return GuardianDecision::clearVerifiedJournal();
            // With a limit of 3, a journal that counts 2 attempts gets another restore and one
            // that counts 3 is locked.
            if (journal->restorationAttemptCount <
                FanRecoveryJournalValidator::restorationAttemptLimit(policy.maximumRestorationAttempts)) {
                return GuardianDecision::restoreAppleAutomatic(GuardianReason::restorationRetry, fans);
            }
            return GuardianDecision::lockUnsafe(GuardianReason::restorationFailed);
        case GuardianJournalPhase::restoredVerified:
            return manualFans ? GuardianDecision::restoreAppleAutomatic(GuardianReason::journalContradiction, fans)
                              : GuardianDecision::clearVerifiedJournal();
        // This phase has already returned above; the case names it so that the switch covers the
        // phase, and the return below gives the same answer.
        case GuardianJournalPhase::unsafeLocked: break;
    }
    return GuardianDecision::lockUnsafe(GuardianReason::unsafeLockPersisted);
}

}  // namespace FanRecoveryGuardianEngine

}  // namespace zolvat
