/*
 * Runs the guardian engine as a decision table: a journal, an observation, a policy and a time go
 * in, and one decision comes out to be compared as a whole. The tests start from the fixture
 * journal and an observation copied from it, then change a few fields so that the expected reason
 * can be traced to them. Where a case breaks two things at once, the expected reason fixes which
 * check wins. Time is passed in as an argument, so a case at another moment has to move its
 * evidence times as well.
 */
#include "core/fan/FanRecoveryGuardianEngine.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "tests/core/fan/FanRecoveryJournalFixtures.hpp"

namespace zolvat {
namespace {

using testing_fan::digest;
using testing_fan::kJournalNow;
using testing_fan::validJournal;
using GuardianEngineReason = FanRecoveryGuardianReason;
using GuardianEngineDecision = FanRecoveryGuardianDecision;
using GuardianEnginePhase = FanRecoveryJournalPhase;
using FanRecoveryGuardianEngine::checkModeEvidence;
using FanRecoveryGuardianEngine::ModeResult;

// Both fans of the fixture model, matching the fan count of 2 in the authority below. Evidence and
// expected restore decisions share this list.
const std::vector<std::int64_t> kFans{0, 1};

// These values have to agree with the fixture journal and with the policy key, or the cases that
// expect arming, monitoring or restoring would end in a lock.
FanRecoveryProfileAuthority guardianAuthority() {
    return FanRecoveryProfileAuthority{"Mac16,6", 2, digest('b'), digest('d'), "25E100", "7"};
}

// The boundary cases are computed from these limits: a heartbeat passes at 30 s and fails at 31 s,
// mode evidence fails at 11 s, and a pending restoration is retried after 2 attempts but locked
// after 3.
FanRecoveryGuardianPolicy enginePolicy() {
    return FanRecoveryGuardianPolicy{.authorizedRecoveryProfiles = {{"Mac16,6", guardianAuthority()}},
                                     .maximumLeaseDuration = Seconds(900),
                                     .maximumHeartbeatAge = Seconds(30),
                                     .maximumModeEvidenceAge = Seconds(10),
                                     .maximumRestorationAttempts = 3};
}

// What the guardian sees when everything matches the fixture journal: fans automatic, a fresh
// heartbeat from the journal's controller under its lease.
FanRecoveryGuardianObservation engineObservation(std::vector<std::int64_t> manual = {}) {
    // Identity fields are copied from the journal, so a test that changes one of them gets exactly
    // that mismatch. The caller picks only which fans read as manual.
    FanRecoveryJournal journal = validJournal();
    return FanRecoveryGuardianObservation{
        journal.bootIdentifier, journal.modelIdentifier, journal.fanSetDigest, journal.recoveryProfileDigest,
        journal.operatingSystemBuild, journal.guardianBuild, journal.authorityCampaignDigest, true,
        FanRecoveryModeEvidence{kFans, std::move(manual), kJournalNow},
        AuthenticatedFanControllerHeartbeat{journal.controllerInstanceID, journal.lease.id, kJournalNow - 1},
        FanControlLifecycle::normal};
}

FanRecoveryJournal engineJournalIn(GuardianEnginePhase phase, std::int64_t attempts = 0) {
    FanRecoveryJournal journal = validJournal();
    journal.phase = phase;
    journal.restorationAttemptCount = attempts;
    // Only a journal in the verified phase is given a verification time here. It equals the last
    // update, so it can't lie after it.
    if (phase == GuardianEnginePhase::restoredVerified) journal.restorationVerifiedAt = journal.updatedAt;
    return journal;
}

// With the default time, evidence from engineObservation is 0 s old and its heartbeat 1 s old.
// Passing a later time ages both.
GuardianEngineDecision evaluateGuardian(const std::optional<FanRecoveryJournal>& journal, const FanRecoveryGuardianObservation& seen,
                  const FanRecoveryGuardianPolicy& limits = enginePolicy(), Date now = kJournalNow) {
    return FanRecoveryGuardianEngine::evaluate(journal, seen, limits, now);
}

// The default names both fans, because a restore is expected to cover the whole set even when a
// single fan is manual.
GuardianEngineDecision restoreDecision(GuardianEngineReason reason, std::vector<std::int64_t> fans = kFans) {
    return GuardianEngineDecision::restoreAppleAutomatic(reason, std::move(fans));
}

// Evidence comes back unchanged when its age is from 0 to 10 s and its indices are well formed.
// Otherwise the result carries the reason.
TEST(FanRecoveryGuardianEngineTests, ModeEvidenceCheck) {
    const Seconds maximumAge{10};
    auto check = [&](std::optional<FanRecoveryModeEvidence> evidence) {
        return checkModeEvidence(evidence, kJournalNow, maximumAge);
    };
    // Exactly 10 s old, so this pins the limit as inclusive. A manual fan doesn't make evidence
    // invalid.
    FanRecoveryModeEvidence good{kFans, {1}, kJournalNow - maximumAge};
    EXPECT_EQ(check(good), ModeResult::valid(good));
    EXPECT_EQ(check(std::nullopt), ModeResult::invalid(GuardianEngineReason::modeEvidenceUnavailable));
    // One millisecond in the future already counts as stale, so no clock skew is tolerated here.
    // The next case is one millisecond too old.
    EXPECT_EQ(check(FanRecoveryModeEvidence{kFans, {}, kJournalNow + 0.001}), ModeResult::invalid(GuardianEngineReason::staleModeEvidence));
    EXPECT_EQ(check(FanRecoveryModeEvidence{kFans, {}, kJournalNow - 10.001}), ModeResult::invalid(GuardianEngineReason::staleModeEvidence));
    // In order: a gap in the fan indices, a manual fan that is not among the fans, a manual fan
    // listed twice, and no fans at all. The timestamps are current, so the malformed lists alone
    // cause the refusal.
    for (const auto& [fans, manual] : std::vector<std::pair<std::vector<std::int64_t>, std::vector<std::int64_t>>>{
             {{0, 2}, {}}, {{0, 1}, {3}}, {{0, 1}, {1, 1}}, {{}, {}}}) {
        EXPECT_EQ(check(FanRecoveryModeEvidence{fans, manual, kJournalNow}), ModeResult::invalid(GuardianEngineReason::modeEvidenceUnavailable));
    }
}

// Without a journal the mode evidence alone decides. Manual fans that no journal accounts for lead
// to a lock, while missing or stale evidence gives unavailable, because neither state of the fans
// is established.
TEST(FanRecoveryGuardianEngineTests, WithoutAJournal) {
    auto seen = engineObservation();
    EXPECT_EQ(evaluateGuardian(std::nullopt, seen), GuardianEngineDecision::dormant());
    EXPECT_EQ(evaluateGuardian(std::nullopt, engineObservation({1})), GuardianEngineDecision::lockUnsafe(GuardianEngineReason::orphanedManualMode));
    seen.modeEvidence.reset();
    EXPECT_EQ(evaluateGuardian(std::nullopt, seen), GuardianEngineDecision::unavailable(GuardianEngineReason::modeEvidenceUnavailable));
    // The fans read automatic, but at 11 s the reading is past the 10 s limit and can't support a
    // dormant decision.
    seen.modeEvidence = FanRecoveryModeEvidence{kFans, {}, kJournalNow - 11};
    EXPECT_EQ(evaluateGuardian(std::nullopt, seen), GuardianEngineDecision::unavailable(GuardianEngineReason::staleModeEvidence));
}

TEST(FanRecoveryGuardianEngineTests, JournalAndIdentityRefusals) {
    FanRecoveryJournal badDigest = validJournal();
    // The observation keeps the original digest, so the two also differ. Getting invalidJournal
    // rather than fanSetMismatch shows that the journal's own form is checked before it is
    // compared.
    badDigest.fanSetDigest = digest('A');
    EXPECT_EQ(evaluateGuardian(badDigest, engineObservation()), GuardianEngineDecision::lockUnsafe(GuardianEngineReason::invalidJournal));

    FanRecoveryGuardianPolicy shortLeases = enginePolicy();
    // The journal is the same one that passes under 900 s. Its validity depends on the policy, so
    // lowering the limit refuses a journal that was acceptable before.
    shortLeases.maximumLeaseDuration = Seconds(300);
    EXPECT_EQ(evaluateGuardian(validJournal(), engineObservation(), shortLeases), GuardianEngineDecision::lockUnsafe(GuardianEngineReason::invalidJournal));

    using Change = std::function<void(FanRecoveryGuardianObservation&)>;
    // The boot identifier stays equal in these rows, which is what makes the identity comparisons
    // apply. The first row changes the model and the guardian build together and expects the model
    // to be reported. The last row matches everywhere and fails on readiness alone.
    const std::vector<std::pair<Change, GuardianEngineReason>> mismatches{
        {[](auto& o) { o.currentModelIdentifier = "Mac17,7"; o.currentGuardianBuild = "8"; }, GuardianEngineReason::modelMismatch},
        {[](auto& o) { o.currentFanSetDigest = digest('e'); }, GuardianEngineReason::fanSetMismatch},
        {[](auto& o) { o.currentRecoveryProfileDigest = digest('e'); }, GuardianEngineReason::recoveryProfileMismatch},
        {[](auto& o) { o.currentOperatingSystemBuild = "25E101"; }, GuardianEngineReason::operatingSystemBuildMismatch},
        {[](auto& o) { o.currentGuardianBuild = "8"; }, GuardianEngineReason::guardianBuildMismatch},
        {[](auto& o) { o.currentAuthorityCampaignDigest = digest('e'); }, GuardianEngineReason::authorityCampaignMismatch},
        {[](auto& o) { o.recoveryProfileReady = false; }, GuardianEngineReason::recoveryProfileUnavailable},
    };
    for (const auto& [change, reason] : mismatches) {
        // A fresh observation for each row keeps one change from leaking into the next.
        auto seen = engineObservation();
        change(seen);
        EXPECT_EQ(evaluateGuardian(validJournal(), seen), GuardianEngineDecision::lockUnsafe(reason)) << toString(reason);
    }

    // No authority, or one for a different fan count: the lock comes before the phase is read.
    FanRecoveryGuardianPolicy none = enginePolicy();
    none.authorizedRecoveryProfiles.clear();
    EXPECT_EQ(evaluateGuardian(engineJournalIn(GuardianEnginePhase::unsafeLocked), engineObservation(), none), GuardianEngineDecision::lockUnsafe(GuardianEngineReason::recoveryProfileUnavailable));
    FanRecoveryGuardianPolicy threeFans = enginePolicy();
    // The key is already in the map, so this edits the existing entry of a local policy. With a
    // missing key, operator[] would insert a default authority instead.
    threeFans.authorizedRecoveryProfiles["Mac16,6"].fanCount = 3;
    EXPECT_EQ(evaluateGuardian(validJournal(), engineObservation(), threeFans), GuardianEngineDecision::lockUnsafe(GuardianEngineReason::recoveryProfileUnavailable));
    // With the authority back in place the same journal gets as far as its phase, and the reason
    // becomes the persisted lock.
    EXPECT_EQ(evaluateGuardian(engineJournalIn(GuardianEnginePhase::unsafeLocked), engineObservation()), GuardianEngineDecision::lockUnsafe(GuardianEngineReason::unsafeLockPersisted));
}

// After a reboot the fan modes matter more than the recorded phase. Automatic fans let the journal
// go, even from a lock, while a manual fan calls for a restore, which needs an authority for the
// current model.
TEST(FanRecoveryGuardianEngineTests, AnotherBoot) {
    auto seen = engineObservation();
    seen.currentBootIdentifier = "boot-new";
    seen.currentModelIdentifier = "Mac17,7";  // not compared across boots
    EXPECT_EQ(evaluateGuardian(engineJournalIn(GuardianEnginePhase::boostActive), seen), GuardianEngineDecision::clearPrepared(GuardianEngineReason::bootMismatch));
    EXPECT_EQ(evaluateGuardian(engineJournalIn(GuardianEnginePhase::unsafeLocked), seen), GuardianEngineDecision::clearPrepared(GuardianEngineReason::bootMismatch));
    // A verified journal keeps its own outcome across boots instead of reporting the boot
    // mismatch.
    EXPECT_EQ(evaluateGuardian(engineJournalIn(GuardianEnginePhase::restoredVerified, 1), seen), GuardianEngineDecision::clearVerifiedJournal());

    // The observation still carries Mac17,7, for which the policy has no entry. That was harmless
    // while nothing had to be restored, but a manual fan now makes the profile necessary.
    seen.modeEvidence->manualFanIndices = {0};
    EXPECT_EQ(evaluateGuardian(engineJournalIn(GuardianEnginePhase::boostActive), seen), GuardianEngineDecision::lockUnsafe(GuardianEngineReason::recoveryProfileUnavailable));
    // Back to the authorized model, the only value that differs from the case before, and the lock
    // turns into a restore.
    seen.currentModelIdentifier = "Mac16,6";
    seen.modeEvidence->fanIndices = {0, 1};
    EXPECT_EQ(evaluateGuardian(engineJournalIn(GuardianEnginePhase::boostActive), seen), restoreDecision(GuardianEngineReason::bootMismatch));
    // A matching authority is not enough by itself: the profile must also be ready.
    seen.recoveryProfileReady = false;
    EXPECT_EQ(evaluateGuardian(engineJournalIn(GuardianEnginePhase::boostActive), seen), GuardianEngineDecision::lockUnsafe(GuardianEngineReason::recoveryProfileUnavailable));
    // The profile is still not ready, yet the reason is bootMismatch, so missing evidence is
    // handled before readiness is looked at.
    seen.modeEvidence.reset();
    EXPECT_EQ(evaluateGuardian(engineJournalIn(GuardianEnginePhase::boostActive), seen), GuardianEngineDecision::lockUnsafe(GuardianEngineReason::bootMismatch));
}

// In the prepared phase no fan should be manual yet. Automatic fans with a live controller are
// armed until the lease ends, and controller problems merely clear the journal because there is
// nothing to restore.
TEST(FanRecoveryGuardianEngineTests, PreparedBoost) {
    FanRecoveryJournal prepared = engineJournalIn(GuardianEnginePhase::prepared);
    EXPECT_EQ(evaluateGuardian(prepared, engineObservation()), GuardianEngineDecision::arm(prepared.lease.expiresAt));
    // A manual fan at this point means the mode changed before activation was recorded, so the
    // fans are restored even though lease and heartbeat are good.
    EXPECT_EQ(evaluateGuardian(prepared, engineObservation({0})), restoreDecision(GuardianEngineReason::mutationObservedBeforeActivation));

    auto seen = engineObservation();
    seen.controllerHeartbeat.reset();
    EXPECT_EQ(evaluateGuardian(prepared, seen), GuardianEngineDecision::clearPrepared(GuardianEngineReason::staleHeartbeat));
    seen = engineObservation();
    // The controller identifier still matches here, and in the next case the lease does, so each
    // reason has a single cause.
    seen.controllerHeartbeat->leaseID = UUID::random();
    EXPECT_EQ(evaluateGuardian(prepared, seen), GuardianEngineDecision::clearPrepared(GuardianEngineReason::leaseMismatch));
    seen = engineObservation();
    seen.controllerHeartbeat->controllerInstanceID = UUID::random();
    EXPECT_EQ(evaluateGuardian(prepared, seen), GuardianEngineDecision::clearPrepared(GuardianEngineReason::controllerIdentityMismatch));
    seen = engineObservation();
    seen.controllerHeartbeat->observedAt = kJournalNow - 30;  // exactly the maximum age
    EXPECT_EQ(evaluateGuardian(prepared, seen), GuardianEngineDecision::arm(prepared.lease.expiresAt));
    // Like mode evidence, a heartbeat from the future is stale rather than fresh.
    seen.controllerHeartbeat->observedAt = kJournalNow + 0.001;
    EXPECT_EQ(evaluateGuardian(prepared, seen), GuardianEngineDecision::clearPrepared(GuardianEngineReason::staleHeartbeat));

    // The lease ends exactly now: expired. The journal stays well-formed for 2 s of clock skew.
    Date atExpiry = prepared.lease.expiresAt;
    seen = engineObservation();
    // Both times move with the evaluation time. Left at their old values they could fail on age
    // and hide the expiry.
    seen.modeEvidence->observedAt = atExpiry;
    seen.controllerHeartbeat->observedAt = atExpiry;
    EXPECT_EQ(evaluateGuardian(prepared, seen, enginePolicy(), atExpiry), GuardianEngineDecision::clearPrepared(GuardianEngineReason::leaseExpired));

    seen = engineObservation();
    // Without evidence it is unknown whether a fan was changed, so the journal is neither armed
    // nor cleared.
    seen.modeEvidence.reset();
    EXPECT_EQ(evaluateGuardian(prepared, seen), GuardianEngineDecision::unavailable(GuardianEngineReason::modeEvidenceUnavailable));
}

// Here manual fans are the normal condition. Losing the lease, the heartbeat or current evidence
// leads to a restore, where the prepared phase would only clear the journal or report unavailable.
TEST(FanRecoveryGuardianEngineTests, ActiveBoost) {
    FanRecoveryJournal active = engineJournalIn(GuardianEnginePhase::boostActive);
    EXPECT_EQ(evaluateGuardian(active, engineObservation({0, 1})), GuardianEngineDecision::monitor(active.lease.expiresAt));
    // All fans are already automatic, so the journal is cleared without another restore, although
    // the lease and heartbeat are still good.
    EXPECT_EQ(evaluateGuardian(active, engineObservation()), GuardianEngineDecision::clearVerifiedJournal());

    // Lease before heartbeat.
    Date later = active.lease.expiresAt + 1;
    auto seen = engineObservation({1});
    seen.modeEvidence->observedAt = later;
    seen.controllerHeartbeat.reset();
    EXPECT_EQ(evaluateGuardian(active, seen, enginePolicy(), later), restoreDecision(GuardianEngineReason::leaseExpired));

    seen = engineObservation({1});
    seen.controllerHeartbeat->observedAt = kJournalNow - 31;
    EXPECT_EQ(evaluateGuardian(active, seen), restoreDecision(GuardianEngineReason::staleHeartbeat));

    seen = engineObservation({1});
    // Stale evidence can't show that the fans are automatic, so an active boost is restored.
    // Without a journal the same 11 s gives unavailable.
    seen.modeEvidence->observedAt = kJournalNow - 11;
    EXPECT_EQ(evaluateGuardian(active, seen), restoreDecision(GuardianEngineReason::staleModeEvidence));

    seen = engineObservation();
    // With automatic fans this would otherwise be a verified clear, so the lifecycle is consulted
    // before that outcome. Once a fan is manual, the same transition demands a restore.
    seen.lifecycle = FanControlLifecycle::sleepOrWake;
    EXPECT_EQ(evaluateGuardian(active, seen), GuardianEngineDecision::clearPrepared(GuardianEngineReason::lifecycleTransition));
    seen.modeEvidence->manualFanIndices = {0};
    EXPECT_EQ(evaluateGuardian(active, seen), restoreDecision(GuardianEngineReason::lifecycleTransition));
}

TEST(FanRecoveryGuardianEngineTests, RestorationPhases) {
    // Two attempts are below the limit of 3, so another is allowed. The next case has used up all
    // three.
    EXPECT_EQ(evaluateGuardian(engineJournalIn(GuardianEnginePhase::restorationPending, 2), engineObservation({0})), restoreDecision(GuardianEngineReason::restorationRetry));
    EXPECT_EQ(evaluateGuardian(engineJournalIn(GuardianEnginePhase::restorationPending, 3), engineObservation({0})),
              GuardianEngineDecision::lockUnsafe(GuardianEngineReason::restorationFailed));
    // The limit is reached, but the fans read automatic: evidence of success outweighs the attempt
    // count.
    EXPECT_EQ(evaluateGuardian(engineJournalIn(GuardianEnginePhase::restorationPending, 3), engineObservation()), GuardianEngineDecision::clearVerifiedJournal());

    FanRecoveryJournal verified = engineJournalIn(GuardianEnginePhase::restoredVerified, 1);
    EXPECT_EQ(evaluateGuardian(verified, engineObservation()), GuardianEngineDecision::clearVerifiedJournal());
    // The journal says the restoration was verified while a fan is manual. The engine goes by the
    // evidence and restores again.
    EXPECT_EQ(evaluateGuardian(verified, engineObservation({1})), restoreDecision(GuardianEngineReason::journalContradiction));
    auto unreadable = engineObservation();
    unreadable.modeEvidence.reset();
    // With no evidence a verified journal is locked, whereas a pending one with attempts left goes
    // on restoring.
    EXPECT_EQ(evaluateGuardian(verified, unreadable), GuardianEngineDecision::lockUnsafe(GuardianEngineReason::journalContradiction));
    EXPECT_EQ(evaluateGuardian(engineJournalIn(GuardianEnginePhase::restorationPending, 1), unreadable), restoreDecision(GuardianEngineReason::modeEvidenceUnavailable));
}

}  // namespace
}  // namespace zolvat
