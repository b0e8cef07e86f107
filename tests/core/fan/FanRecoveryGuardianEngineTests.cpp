#include "core/fan/FanRecoveryGuardianEngine.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "tests/core/fan/FanRecoveryJournalFixtures.hpp"

namespace zolvat {
namespace {

using testing_fan::digest;
using testing_fan::kJournalNow;
using testing_fan::validJournal;
using Reason = FanRecoveryGuardianReason;
using Decision = FanRecoveryGuardianDecision;
using Phase = FanRecoveryJournalPhase;
using FanRecoveryGuardianEngine::checkModeEvidence;
using FanRecoveryGuardianEngine::ModeResult;

const std::vector<std::int64_t> kFans{0, 1};

FanRecoveryProfileAuthority authority() {
    return FanRecoveryProfileAuthority{"Mac16,6", 2, digest('b'), digest('d'), "25E100", "7"};
}

FanRecoveryGuardianPolicy policy() {
    return FanRecoveryGuardianPolicy{.authorizedRecoveryProfiles = {{"Mac16,6", authority()}},
                                     .maximumLeaseDuration = Seconds(900),
                                     .maximumHeartbeatAge = Seconds(30),
                                     .maximumModeEvidenceAge = Seconds(10),
                                     .maximumRestorationAttempts = 3};
}

// What the guardian sees when everything matches the fixture journal: fans automatic, a fresh
// heartbeat from the journal's controller under its lease.
FanRecoveryGuardianObservation observation(std::vector<std::int64_t> manual = {}) {
    FanRecoveryJournal journal = validJournal();
    return FanRecoveryGuardianObservation{
        journal.bootIdentifier, journal.modelIdentifier, journal.fanSetDigest, journal.recoveryProfileDigest,
        journal.operatingSystemBuild, journal.guardianBuild, journal.authorityCampaignDigest, true,
        FanRecoveryModeEvidence{kFans, std::move(manual), kJournalNow},
        AuthenticatedFanControllerHeartbeat{journal.controllerInstanceID, journal.lease.id, kJournalNow - 1},
        FanControlLifecycle::normal};
}

FanRecoveryJournal journalIn(Phase phase, std::int64_t attempts = 0) {
    FanRecoveryJournal journal = validJournal();
    journal.phase = phase;
    journal.restorationAttemptCount = attempts;
    if (phase == Phase::restoredVerified) journal.restorationVerifiedAt = journal.updatedAt;
    return journal;
}

Decision evaluate(const std::optional<FanRecoveryJournal>& journal, const FanRecoveryGuardianObservation& seen,
                  const FanRecoveryGuardianPolicy& limits = policy(), Date now = kJournalNow) {
    return FanRecoveryGuardianEngine::evaluate(journal, seen, limits, now);
}

Decision restore(Reason reason, std::vector<std::int64_t> fans = kFans) {
    return Decision::restoreAppleAutomatic(reason, std::move(fans));
}

TEST(FanRecoveryGuardianEngineTests, ModeEvidenceCheck) {
    const Seconds maximumAge{10};
    auto check = [&](std::optional<FanRecoveryModeEvidence> evidence) {
        return checkModeEvidence(evidence, kJournalNow, maximumAge);
    };
    FanRecoveryModeEvidence good{kFans, {1}, kJournalNow - maximumAge};
    EXPECT_EQ(check(good), ModeResult::valid(good));
    EXPECT_EQ(check(std::nullopt), ModeResult::invalid(Reason::modeEvidenceUnavailable));
    EXPECT_EQ(check(FanRecoveryModeEvidence{kFans, {}, kJournalNow + 0.001}), ModeResult::invalid(Reason::staleModeEvidence));
    EXPECT_EQ(check(FanRecoveryModeEvidence{kFans, {}, kJournalNow - 10.001}), ModeResult::invalid(Reason::staleModeEvidence));
    for (const auto& [fans, manual] : std::vector<std::pair<std::vector<std::int64_t>, std::vector<std::int64_t>>>{
             {{0, 2}, {}}, {{0, 1}, {3}}, {{0, 1}, {1, 1}}, {{}, {}}}) {
        EXPECT_EQ(check(FanRecoveryModeEvidence{fans, manual, kJournalNow}), ModeResult::invalid(Reason::modeEvidenceUnavailable));
    }
}

TEST(FanRecoveryGuardianEngineTests, WithoutAJournal) {
    auto seen = observation();
    EXPECT_EQ(evaluate(std::nullopt, seen), Decision::dormant());
    EXPECT_EQ(evaluate(std::nullopt, observation({1})), Decision::lockUnsafe(Reason::orphanedManualMode));
    seen.modeEvidence.reset();
    EXPECT_EQ(evaluate(std::nullopt, seen), Decision::unavailable(Reason::modeEvidenceUnavailable));
    seen.modeEvidence = FanRecoveryModeEvidence{kFans, {}, kJournalNow - 11};
    EXPECT_EQ(evaluate(std::nullopt, seen), Decision::unavailable(Reason::staleModeEvidence));
}

TEST(FanRecoveryGuardianEngineTests, JournalAndIdentityRefusals) {
    FanRecoveryJournal badDigest = validJournal();
    badDigest.fanSetDigest = digest('A');
    EXPECT_EQ(evaluate(badDigest, observation()), Decision::lockUnsafe(Reason::invalidJournal));

    FanRecoveryGuardianPolicy shortLeases = policy();
    shortLeases.maximumLeaseDuration = Seconds(300);
    EXPECT_EQ(evaluate(validJournal(), observation(), shortLeases), Decision::lockUnsafe(Reason::invalidJournal));

    using Change = std::function<void(FanRecoveryGuardianObservation&)>;
    const std::vector<std::pair<Change, Reason>> mismatches{
        {[](auto& o) { o.currentModelIdentifier = "Mac17,7"; o.currentGuardianBuild = "8"; }, Reason::modelMismatch},
        {[](auto& o) { o.currentFanSetDigest = digest('e'); }, Reason::fanSetMismatch},
        {[](auto& o) { o.currentRecoveryProfileDigest = digest('e'); }, Reason::recoveryProfileMismatch},
        {[](auto& o) { o.currentOperatingSystemBuild = "25E101"; }, Reason::operatingSystemBuildMismatch},
        {[](auto& o) { o.currentGuardianBuild = "8"; }, Reason::guardianBuildMismatch},
        {[](auto& o) { o.currentAuthorityCampaignDigest = digest('e'); }, Reason::authorityCampaignMismatch},
        {[](auto& o) { o.recoveryProfileReady = false; }, Reason::recoveryProfileUnavailable},
    };
    for (const auto& [change, reason] : mismatches) {
        auto seen = observation();
        change(seen);
        EXPECT_EQ(evaluate(validJournal(), seen), Decision::lockUnsafe(reason)) << toString(reason);
    }

    // No authority, or one for a different fan count: the lock comes before the phase is read.
    FanRecoveryGuardianPolicy none = policy();
    none.authorizedRecoveryProfiles.clear();
    EXPECT_EQ(evaluate(journalIn(Phase::unsafeLocked), observation(), none), Decision::lockUnsafe(Reason::recoveryProfileUnavailable));
    FanRecoveryGuardianPolicy threeFans = policy();
    threeFans.authorizedRecoveryProfiles["Mac16,6"].fanCount = 3;
    EXPECT_EQ(evaluate(validJournal(), observation(), threeFans), Decision::lockUnsafe(Reason::recoveryProfileUnavailable));
    EXPECT_EQ(evaluate(journalIn(Phase::unsafeLocked), observation()), Decision::lockUnsafe(Reason::unsafeLockPersisted));
}

TEST(FanRecoveryGuardianEngineTests, AnotherBoot) {
    auto seen = observation();
    seen.currentBootIdentifier = "boot-new";
    seen.currentModelIdentifier = "Mac17,7";  // not compared across boots
    EXPECT_EQ(evaluate(journalIn(Phase::boostActive), seen), Decision::clearPrepared(Reason::bootMismatch));
    EXPECT_EQ(evaluate(journalIn(Phase::unsafeLocked), seen), Decision::clearPrepared(Reason::bootMismatch));
    EXPECT_EQ(evaluate(journalIn(Phase::restoredVerified, 1), seen), Decision::clearVerifiedJournal());

    seen.modeEvidence->manualFanIndices = {0};
    EXPECT_EQ(evaluate(journalIn(Phase::boostActive), seen), Decision::lockUnsafe(Reason::recoveryProfileUnavailable));
    seen.currentModelIdentifier = "Mac16,6";
    seen.modeEvidence->fanIndices = {0, 1};
    EXPECT_EQ(evaluate(journalIn(Phase::boostActive), seen), restore(Reason::bootMismatch));
    seen.recoveryProfileReady = false;
    EXPECT_EQ(evaluate(journalIn(Phase::boostActive), seen), Decision::lockUnsafe(Reason::recoveryProfileUnavailable));
    seen.modeEvidence.reset();
    EXPECT_EQ(evaluate(journalIn(Phase::boostActive), seen), Decision::lockUnsafe(Reason::bootMismatch));
}

TEST(FanRecoveryGuardianEngineTests, PreparedBoost) {
    FanRecoveryJournal prepared = journalIn(Phase::prepared);
    EXPECT_EQ(evaluate(prepared, observation()), Decision::arm(prepared.lease.expiresAt));
    EXPECT_EQ(evaluate(prepared, observation({0})), restore(Reason::mutationObservedBeforeActivation));

    auto seen = observation();
    seen.controllerHeartbeat.reset();
    EXPECT_EQ(evaluate(prepared, seen), Decision::clearPrepared(Reason::staleHeartbeat));
    seen = observation();
    seen.controllerHeartbeat->leaseID = UUID::random();
    EXPECT_EQ(evaluate(prepared, seen), Decision::clearPrepared(Reason::leaseMismatch));
    seen = observation();
    seen.controllerHeartbeat->controllerInstanceID = UUID::random();
    EXPECT_EQ(evaluate(prepared, seen), Decision::clearPrepared(Reason::controllerIdentityMismatch));
    seen = observation();
    seen.controllerHeartbeat->observedAt = kJournalNow - 30;  // exactly the maximum age
    EXPECT_EQ(evaluate(prepared, seen), Decision::arm(prepared.lease.expiresAt));
    seen.controllerHeartbeat->observedAt = kJournalNow + 0.001;
    EXPECT_EQ(evaluate(prepared, seen), Decision::clearPrepared(Reason::staleHeartbeat));

    // The lease ends exactly now: expired. The journal stays well-formed for 2 s of clock skew.
    Date atExpiry = prepared.lease.expiresAt;
    seen = observation();
    seen.modeEvidence->observedAt = atExpiry;
    seen.controllerHeartbeat->observedAt = atExpiry;
    EXPECT_EQ(evaluate(prepared, seen, policy(), atExpiry), Decision::clearPrepared(Reason::leaseExpired));

    seen = observation();
    seen.modeEvidence.reset();
    EXPECT_EQ(evaluate(prepared, seen), Decision::unavailable(Reason::modeEvidenceUnavailable));
}

TEST(FanRecoveryGuardianEngineTests, ActiveBoost) {
    FanRecoveryJournal active = journalIn(Phase::boostActive);
    EXPECT_EQ(evaluate(active, observation({0, 1})), Decision::monitor(active.lease.expiresAt));
    EXPECT_EQ(evaluate(active, observation()), Decision::clearVerifiedJournal());

    // Lease before heartbeat.
    Date later = active.lease.expiresAt + 1;
    auto seen = observation({1});
    seen.modeEvidence->observedAt = later;
    seen.controllerHeartbeat.reset();
    EXPECT_EQ(evaluate(active, seen, policy(), later), restore(Reason::leaseExpired));

    seen = observation({1});
    seen.controllerHeartbeat->observedAt = kJournalNow - 31;
    EXPECT_EQ(evaluate(active, seen), restore(Reason::staleHeartbeat));

    seen = observation({1});
    seen.modeEvidence->observedAt = kJournalNow - 11;
    EXPECT_EQ(evaluate(active, seen), restore(Reason::staleModeEvidence));

    seen = observation();
    seen.lifecycle = FanControlLifecycle::sleepOrWake;
    EXPECT_EQ(evaluate(active, seen), Decision::clearPrepared(Reason::lifecycleTransition));
    seen.modeEvidence->manualFanIndices = {0};
    EXPECT_EQ(evaluate(active, seen), restore(Reason::lifecycleTransition));
}

TEST(FanRecoveryGuardianEngineTests, RestorationPhases) {
    EXPECT_EQ(evaluate(journalIn(Phase::restorationPending, 2), observation({0})), restore(Reason::restorationRetry));
    EXPECT_EQ(evaluate(journalIn(Phase::restorationPending, 3), observation({0})),
              Decision::lockUnsafe(Reason::restorationFailed));
    EXPECT_EQ(evaluate(journalIn(Phase::restorationPending, 3), observation()), Decision::clearVerifiedJournal());

    FanRecoveryJournal verified = journalIn(Phase::restoredVerified, 1);
    EXPECT_EQ(evaluate(verified, observation()), Decision::clearVerifiedJournal());
    EXPECT_EQ(evaluate(verified, observation({1})), restore(Reason::journalContradiction));
    auto unreadable = observation();
    unreadable.modeEvidence.reset();
    EXPECT_EQ(evaluate(verified, unreadable), Decision::lockUnsafe(Reason::journalContradiction));
    EXPECT_EQ(evaluate(journalIn(Phase::restorationPending, 1), unreadable), restore(Reason::modeEvidenceUnavailable));
}

}  // namespace
}  // namespace zolvat
