#include "core/fan/FanRecoveryGuardianEngine.hpp"

#include <algorithm>
#include <set>

#include "core/fan/FanRecoveryJournalValidator.hpp"

namespace zolvat {

namespace {

using Reason = FanRecoveryGuardianReason;
using Decision = FanRecoveryGuardianDecision;
using Phase = FanRecoveryJournalPhase;
using FanRecoveryGuardianEngine::ModeResult;

constexpr std::array<std::string_view, 22> kReasonNames{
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

constexpr Seconds kAllowedClockSkew{2};

// The first reason the heartbeat does not vouch for this journal's boost, or nullopt.
std::optional<Reason> heartbeatFailure(const FanRecoveryJournal& journal,
                                       const FanRecoveryGuardianObservation& observation,
                                       const FanRecoveryGuardianPolicy& policy, Date now) {
    const auto& heartbeat = observation.controllerHeartbeat;
    if (!heartbeat) return Reason::staleHeartbeat;
    if (heartbeat->controllerInstanceID != journal.controllerInstanceID) return Reason::controllerIdentityMismatch;
    if (heartbeat->leaseID != journal.lease.id) return Reason::leaseMismatch;
    if (heartbeat->observedAt > now) return Reason::staleHeartbeat;
    if (!(timeBetween(heartbeat->observedAt, now) <= policy.maximumHeartbeatAge)) return Reason::staleHeartbeat;
    return std::nullopt;
}

std::optional<Reason> identityMismatch(const FanRecoveryJournal& journal,
                                       const FanRecoveryGuardianObservation& observation) {
    if (journal.modelIdentifier != observation.currentModelIdentifier) return Reason::modelMismatch;
    if (journal.fanSetDigest != observation.currentFanSetDigest) return Reason::fanSetMismatch;
    if (journal.recoveryProfileDigest != observation.currentRecoveryProfileDigest) return Reason::recoveryProfileMismatch;
    if (journal.operatingSystemBuild != observation.currentOperatingSystemBuild) {
        return Reason::operatingSystemBuildMismatch;
    }
    if (journal.guardianBuild != observation.currentGuardianBuild) return Reason::guardianBuildMismatch;
    if (journal.authorityCampaignDigest != observation.currentAuthorityCampaignDigest) {
        return Reason::authorityCampaignMismatch;
    }
    return std::nullopt;
}

// A ready, authorised recovery profile for the current environment and this many fans.
bool recoveryProfileAvailable(const FanRecoveryGuardianObservation& observation,
                              const FanRecoveryGuardianPolicy& policy, std::size_t fanCount) {
    return observation.recoveryProfileReady &&
           policy
               .authorizedProfile(observation.currentModelIdentifier, static_cast<std::int64_t>(fanCount),
                                  observation.currentRecoveryProfileDigest, observation.currentOperatingSystemBuild,
                                  observation.currentGuardianBuild, observation.currentAuthorityCampaignDigest)
               .has_value();
}

}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(FanRecoveryGuardianReason, kReasonNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(FanRecoveryGuardianReason)

std::optional<FanRecoveryProfileAuthority> FanRecoveryGuardianPolicy::authorizedProfile(
    const std::string& modelIdentifier, std::int64_t fanCount, const std::string& recoveryProfileDigest,
    const std::string& operatingSystemBuild, const std::string& guardianBuild,
    const std::string& authorityCampaignDigest) const {
    auto found = authorizedRecoveryProfiles.find(modelIdentifier);
    if (found == authorizedRecoveryProfiles.end()) return std::nullopt;
    const FanRecoveryProfileAuthority& authority = found->second;
    if (!authority.isValid() || authority.modelIdentifier != modelIdentifier || authority.fanCount != fanCount ||
        authority.validatedProfileDigest != recoveryProfileDigest ||
        authority.operatingSystemBuild != operatingSystemBuild || authority.guardianBuild != guardianBuild ||
        authority.qualificationCampaignDigest != authorityCampaignDigest) {
        return std::nullopt;
    }
    return authority;
}

namespace FanRecoveryGuardianEngine {

ModeResult checkModeEvidence(const std::optional<FanRecoveryModeEvidence>& evidence, Date now, Seconds maximumAge) {
    if (!evidence) return ModeResult::invalid(Reason::modeEvidenceUnavailable);
    if (evidence->observedAt > now) return ModeResult::invalid(Reason::staleModeEvidence);
    if (!(timeBetween(evidence->observedAt, now) <= maximumAge)) return ModeResult::invalid(Reason::staleModeEvidence);
    if (!FanRecoveryJournalValidator::isValidFanIndexList(evidence->fanIndices)) return ModeResult::invalid(Reason::modeEvidenceUnavailable);
    std::set<std::int64_t> seen;
    for (std::int64_t manual : evidence->manualFanIndices) {
        bool known = std::find(evidence->fanIndices.begin(), evidence->fanIndices.end(), manual) !=
                     evidence->fanIndices.end();
        if (!known) return ModeResult::invalid(Reason::modeEvidenceUnavailable);
        if (!seen.insert(manual).second) return ModeResult::invalid(Reason::modeEvidenceUnavailable);
    }
    return ModeResult::valid(*evidence);
}

FanRecoveryGuardianDecision evaluateBootMismatch(const FanRecoveryJournal& journal, const ModeResult& mode,
                                                 const FanRecoveryGuardianObservation& observation,
                                                 const FanRecoveryGuardianPolicy& policy) {
    if (!mode.isValid()) return Decision::lockUnsafe(Reason::bootMismatch);
    if (!mode.hasManualFans()) {
        return journal.phase == Phase::restoredVerified ? Decision::clearVerifiedJournal()
                                                        : Decision::clearPrepared(Reason::bootMismatch);
    }
    // The fans to hand back are the ones read now: the journal's boot is gone.
    const auto& fans = mode.evidence->fanIndices;
    if (recoveryProfileAvailable(observation, policy, fans.size())) {
        return Decision::restoreAppleAutomatic(Reason::bootMismatch, fans);
    }
    return Decision::lockUnsafe(Reason::recoveryProfileUnavailable);
}

FanRecoveryGuardianDecision evaluate(const std::optional<FanRecoveryJournal>& journal,
                                     const FanRecoveryGuardianObservation& observation,
                                     const FanRecoveryGuardianPolicy& policy, Date now) {
    ModeResult mode = checkModeEvidence(observation.modeEvidence, now, policy.maximumModeEvidenceAge);
    bool manualFans = mode.hasManualFans();

    if (!journal) {
        if (!mode.isValid()) return Decision::unavailable(mode.reason);
        return manualFans ? Decision::lockUnsafe(Reason::orphanedManualMode) : Decision::dormant();
    }
    if (FanRecoveryJournalValidator::validate(*journal, now, policy.maximumLeaseDuration, kAllowedClockSkew)) {
        return Decision::lockUnsafe(Reason::invalidJournal);
    }
    if (journal->bootIdentifier != observation.currentBootIdentifier) {
        return evaluateBootMismatch(*journal, mode, observation, policy);
    }
    if (auto mismatch = identityMismatch(*journal, observation)) return Decision::lockUnsafe(*mismatch);
    if (!recoveryProfileAvailable(observation, policy, journal->fanIndices.size())) {
        return Decision::lockUnsafe(Reason::recoveryProfileUnavailable);
    }
    if (journal->phase == Phase::unsafeLocked) return Decision::lockUnsafe(Reason::unsafeLockPersisted);

    const auto& fans = journal->fanIndices;
    if (!mode.isValid()) {
        switch (journal->phase) {
            case Phase::boostActive:
            case Phase::restorationPending: return Decision::restoreAppleAutomatic(mode.reason, fans);
            case Phase::prepared: return Decision::unavailable(mode.reason);
            default: return Decision::lockUnsafe(Reason::journalContradiction);
        }
    }
    if (observation.lifecycle != FanControlLifecycle::normal) {
        return manualFans ? Decision::restoreAppleAutomatic(Reason::lifecycleTransition, fans)
                          : Decision::clearPrepared(Reason::lifecycleTransition);
    }

    bool leaseRunning = journal->lease.expiresAt > now;
    switch (journal->phase) {
        case Phase::prepared:
            if (manualFans) return Decision::restoreAppleAutomatic(Reason::mutationObservedBeforeActivation, fans);
            if (auto failure = heartbeatFailure(*journal, observation, policy, now)) return Decision::clearPrepared(*failure);
            return leaseRunning ? Decision::arm(journal->lease.expiresAt) : Decision::clearPrepared(Reason::leaseExpired);
        case Phase::boostActive:
            if (!manualFans) return Decision::clearVerifiedJournal();
            if (!leaseRunning) return Decision::restoreAppleAutomatic(Reason::leaseExpired, fans);
            if (auto failure = heartbeatFailure(*journal, observation, policy, now)) {
                return Decision::restoreAppleAutomatic(*failure, fans);
            }
            return Decision::monitor(journal->lease.expiresAt);
        case Phase::restorationPending:
            if (!manualFans) return Decision::clearVerifiedJournal();
            if (journal->restorationAttemptCount <
                FanRecoveryJournalValidator::restorationAttemptLimit(policy.maximumRestorationAttempts)) {
                return Decision::restoreAppleAutomatic(Reason::restorationRetry, fans);
            }
            return Decision::lockUnsafe(Reason::restorationFailed);
        case Phase::restoredVerified:
            return manualFans ? Decision::restoreAppleAutomatic(Reason::journalContradiction, fans)
                              : Decision::clearVerifiedJournal();
        case Phase::unsafeLocked: break;
    }
    return Decision::lockUnsafe(Reason::unsafeLockPersisted);
}

}  // namespace FanRecoveryGuardianEngine

}  // namespace zolvat
