/*
 * Runs a fan boost as a journaled transaction and undoes it when a step fails. The boost method
 * checks the request, stores the prepared journal, writes the targets, reads the modes back and
 * then stores an active journal. Once the prepared journal is stored, a failed step goes through
 * recover, which makes one restoration attempt per call and reports how far it got. Journal writes
 * come before the hardware steps they announce, and each replacement also passes the journal it
 * follows. The coordinator keeps no journal itself, so callers must pass the current one.
 */
#include "core/fan/FanBoostTransactionCoordinator.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <set>

#include "base/ASCII.hpp"
#include "base/RecordCoding.hpp"
#include "core/fan/FanRecoveryJournalCodec.hpp"
#include "core/fan/FanRecoveryJournalValidator.hpp"
#include "core/fan/FanRecoveryResearchCatalog.hpp"

namespace zolvat {

namespace {

using BoostStage = FanBoostTransactionStage;
using BoostOutcome = FanBoostRecoveryOutcome;
using BoostJournalPhase = FanRecoveryJournalPhase;

constexpr std::array<std::string_view, 14> kBoostStageNames{
    "invalidPreparation",  "recoveryProfileMismatch", "safetyRefusal",          "journalPrepare",
    "boostMutation",       "boostReadBack",           "activationSafetyRefusal", "journalActivation",
    "restorationPrepare",  "restorationMutation",     "restorationReadBack",     "restorationVerification",
    "journalRemoval",      "unsafeLockCommit"};
constexpr std::array<std::string_view, 5> kBoostOutcomeNames{"restoredAndCleared", "restoredJournalRetained",
                                                        "automaticObservedJournalPending", "deferredToGuardian",
                                                        "unsafeLocked"};

// This tag opens each request digest, so changing it makes journals prepared under the old tag
// fail isPreparedFor. The assertion guards its length.
constexpr std::string_view kRequestDigestTag = "zolvat.fan-boost-req";
static_assert(kRequestDigestTag.size() == 20);
constexpr std::size_t kMaximumTargets = 8;

const auto kBoostResultFields = recordFields<FanBoostRecoveryResult>(field("outcome", &FanBoostRecoveryResult::outcome),
                                                                field("failedStage", &FanBoostRecoveryResult::failedStage));

// The 16 lower-case hexadecimal digits of a double's IEEE-754 bit pattern, so that values that
// differ in the last bit digest differently.
std::string boostBitPattern(double value) {
    // Sixteen digits and the terminating zero. The value 1.0 gives 3ff0000000000000, and 0.0 and
    // -0.0 give different texts although they compare equal.
    char text[17];
    std::snprintf(text, sizeof text, "%016" PRIx64, std::bit_cast<std::uint64_t>(value));
    return text;
}

std::vector<FanBoostTarget> sortedTargets(const FanBoostRequest& request) {
    // Works on a copy, so the request keeps its own order while the digest, the journal comparison
    // and the hardware write all see ascending fan indices.
    auto targets = request.targets;
    std::stable_sort(targets.begin(), targets.end(),
                     [](const FanBoostTarget& a, const FanBoostTarget& b) { return a.fanIndex < b.fanIndex; });
    return targets;
}

std::vector<std::int64_t> indicesOf(const std::vector<FanBoostTarget>& targets) {
    std::vector<std::int64_t> indices;
    for (const auto& target : targets) indices.push_back(target.fanIndex);
    return indices;
}

bool isJournalValid(const FanRecoveryJournal& journal, Date now) {
    return !FanRecoveryJournalValidator::validate(journal, now, FanRecoveryJournalCodec::maximumLeaseDuration,
                                                  FanRecoveryJournalCodec::allowedClockSkew);
}

bool isPreparedFor(const FanBoostRequest& request, const std::vector<FanBoostTarget>& targets,
                   const FanRecoveryJournal& journal, Date now) {
    // The digest alone would not do: the journal must also still be in the prepared phase and
    // carry the very same lease.
    if (journal.phase != BoostJournalPhase::prepared || journal.lease != request.lease) return false;
    auto digest = FanBoostRequestDigest::digest(request);
    // The targets are sorted, so the journal has to list its fans in ascending order too; {1, 0}
    // does not match targets for fans 0 and 1.
    return digest && *digest == journal.boostRequestDigest && indicesOf(targets) == journal.fanIndices &&
           isJournalValid(journal, now);
}

bool matchesAuthorizedProfile(const FanControlSafetyPolicy& policy, const FanHardwareEnvelope& envelope,
                              const FanRecoveryJournal& journal) {
    // The profile is found by the envelope's model, and its own model is compared again below
    // because the map key does not prove what the profile says. Envelope and journal must then
    // both agree with that one profile.
    auto found = policy.authorizedRecoveryProfiles.find(envelope.modelIdentifier);
    if (found == policy.authorizedRecoveryProfiles.end()) return false;
    const auto& profile = found->second;
    return profile.isValid() && profile.modelIdentifier == envelope.modelIdentifier &&
           static_cast<std::int64_t>(envelope.fans.size()) == profile.fanCount &&
           journal.modelIdentifier == envelope.modelIdentifier &&
           journal.recoveryProfileDigest == profile.validatedProfileDigest &&
           journal.authorityCampaignDigest == profile.qualificationCampaignDigest &&
           journal.operatingSystemBuild == profile.operatingSystemBuild &&
           journal.guardianBuild == profile.guardianBuild;
}

bool grantsExactly(const FanControlSafetyDecision& decision, const std::vector<FanBoostTarget>& targets,
                   const FanControlLease& lease) {
    const auto* apply = std::get_if<FanControlSafetyDecision::ApplyBoost>(&decision.value);
    // A grant with altered targets, another target order or a different expiry counts as a
    // refusal; nothing is adjusted to fit it.
    return apply != nullptr && apply->targets == targets && apply->expiresAt == lease.expiresAt;
}

// Exactly the journal's fans were read, and exactly those are manual, each once.
bool showsBoost(const FanRecoveryModeEvidence& evidence, const FanRecoveryJournal& journal) {
    // The manual list is sorted first, so its order does not matter, while the list of fans read
    // must already match the journal's order. For a journal of {0, 1}, manual {1, 0} passes and
    // {0} or {0, 0, 1} fails.
    auto manual = evidence.manualFanIndices;
    std::sort(manual.begin(), manual.end());
    return evidence.fanIndices == journal.fanIndices && manual == journal.fanIndices &&
           std::set<std::int64_t>(manual.begin(), manual.end()).size() == manual.size();
}

FanRecoveryJournal withPhase(FanRecoveryJournal journal, BoostJournalPhase phase, Date updatedAt) {
    journal.phase = phase;
    journal.updatedAt = updatedAt;
    // A verification time belongs to the restoredVerified phase only, so each transition drops it
    // and recover sets it again after this call.
    journal.restorationVerifiedAt.reset();
    return journal;
}

}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(FanBoostTransactionStage, kBoostStageNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(FanBoostTransactionStage)
ZOLVAT_DEFINE_ENUM_TEXT(FanBoostRecoveryOutcome, kBoostOutcomeNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(FanBoostRecoveryOutcome)

void Coding<FanBoostRecoveryResult>::encode(Encoder& encoder, const FanBoostRecoveryResult& value) {
    kBoostResultFields.encode(encoder, value);
}
FanBoostRecoveryResult Coding<FanBoostRecoveryResult>::decode(const Decoder& decoder) {
    return kBoostResultFields.decode(decoder);
}

FanBoostTransactionFailure::FanBoostTransactionFailure(FanBoostTransactionStage stage,
                                                       std::optional<FanBoostRecoveryResult> recovery)
    : Error("Fan boost failed at " + std::string(toString(stage)) +
            (recovery ? ", recovery " + std::string(toString(recovery->outcome)) : std::string())),
      stage_(stage),
      recovery_(recovery) {}

std::optional<std::string> FanBoostRequestDigest::digest(const FanBoostRequest& request) {
    const auto targets = sortedTargets(request);
    // An empty request has no digest, so it can never count as prepared.
    if (targets.empty() || targets.size() > kMaximumTargets) return std::nullopt;
    std::string targetsText;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        if (targets[i].fanIndex < 0 || !std::isfinite(targets[i].targetRPM)) return std::nullopt;
        // Sorting put equal indices side by side, so comparing neighbours finds every duplicate.
        if (i > 0 && targets[i].fanIndex == targets[i - 1].fanIndex) return std::nullopt;
        if (i > 0) targetsText += '|';
        // Fan 0 at 1.0 and fan 1 at 2.0 give "0:3ff0000000000000|1:4000000000000000".
        targetsText += std::to_string(targets[i].fanIndex) + ":" + boostBitPattern(targets[i].targetRPM);
    }
    // The identifier is lower-cased so that its letter case cannot change the digest, and the
    // lease times go in as bit patterns so that no precision is lost.
    return fanControlDigest({std::string(kRequestDigestTag), asciiLowercased(request.lease.id.uuidString()),
                             boostBitPattern(request.lease.issuedAt.timeIntervalSince1970()),
                             boostBitPattern(request.lease.expiresAt.timeIntervalSince1970()), targetsText});
}

FanBoostTransactionCoordinator::FanBoostTransactionCoordinator(
    std::shared_ptr<const FanRecoveryJournalRepository> repository, FanBoostHardwareActuator actuator,
    std::function<Date()> clock, Seconds maximumModeEvidenceAge, std::int64_t maximumRestorationAttempts,
    FanControlSafetyPolicy safetyPolicy)
    : repository_(std::move(repository)),
      actuator_(std::move(actuator)),
      clock_(std::move(clock)),
      maximumModeEvidenceAge_(maximumModeEvidenceAge),
      maximumRestorationAttempts_(FanRecoveryJournalValidator::restorationAttemptLimit(maximumRestorationAttempts)),
      safetyPolicy_(std::move(safetyPolicy)) {}

FanRecoveryJournal FanBoostTransactionCoordinator::boost(const FanBoostRequest& request,
                                                         const FanRecoveryJournal& preparedJournal,
                                                         const FanHardwareEnvelope& envelope,
                                                         const FanControlSafetySnapshot& snapshot) const {
    const Date now = clock_();
    const auto targets = sortedTargets(request);
    // Up to the first journal write neither storage nor hardware has been touched, so these
    // refusals carry no recovery result.
    if (!isPreparedFor(request, targets, preparedJournal, now)) {
        throw FanBoostTransactionFailure(BoostStage::invalidPreparation, std::nullopt);
    }
    if (!matchesAuthorizedProfile(safetyPolicy_, envelope, preparedJournal)) {
        throw FanBoostTransactionFailure(BoostStage::recoveryProfileMismatch, std::nullopt);
    }
    auto grants = [&](Date at) {
        // The request, envelope and snapshot stay the same between calls; only the time differs,
        // which lets the same test run again before activation.
        return grantsExactly(
            FanControlSafetyEngine::evaluate(request, std::nullopt, envelope, snapshot, safetyPolicy_, at), targets,
            request.lease);
    };
    if (!grants(now)) throw FanBoostTransactionFailure(BoostStage::safetyRefusal, std::nullopt);
    try {
        // There is no earlier journal to follow, hence the empty second argument. This must
        // succeed before the fans are changed, or a crash would leave a boost that no journal
        // records.
        repository_->replace(preparedJournal, std::nullopt, now);
    } catch (...) {
        throw FanBoostTransactionFailure(BoostStage::journalPrepare, std::nullopt);
    }

    // From here on the journal is stored: every failure returns the fans through recovery.
    auto failWithRecovery = [&](BoostStage stage) {
        // The recovery runs before the exception is thrown, so the caller learns the failed stage
        // and the outcome of the restoration together.
        throw FanBoostTransactionFailure(stage, recover(preparedJournal));
    };
    try {
        // A throw here may come after some of the fans were already changed, so even a failed
        // write needs recovery.
        actuator_.applyBody(targets);
    } catch (...) {
        failWithRecovery(BoostStage::boostMutation);
    }
    std::optional<FanRecoveryModeEvidence> evidence;
    std::optional<BoostStage> readFailure;
    try {
        evidence = actuator_.readModeBody();
    } catch (const FanBoostTransactionFailure& failure) {
        // A reader that throws a transaction failure names its own stage, which is kept; other
        // errors count as boostReadBack.
        readFailure = failure.stage();
    } catch (...) {
        readFailure = BoostStage::boostReadBack;
    }
    // This call always throws when taken, so the evidence is known to be set in the lines below.
    if (readFailure) failWithRecovery(*readFailure);
    const Date readAt = clock_();
    if (!showsBoost(*evidence, preparedJournal) || !isFreshReadBack(*evidence, readAt, maximumModeEvidenceAge_)) {
        failWithRecovery(BoostStage::boostReadBack);
    }

    const Date activatedAt = clock_();
    // Time has passed since the first grant, and the safety decision must still hold now. If it
    // does not, the boost is taken back although the hardware accepted it.
    if (!grants(activatedAt)) failWithRecovery(BoostStage::activationSafetyRefusal);
    auto active = withPhase(preparedJournal, BoostJournalPhase::boostActive, activatedAt);
    active.restorationAttemptCount = 0;
    try {
        // If this write fails the fans are boosted but the journal does not say so, so the boost
        // is undone.
        repository_->replace(active, preparedJournal, activatedAt);
    } catch (...) {
        failWithRecovery(BoostStage::journalActivation);
    }
    return active;
}

FanBoostRecoveryResult FanBoostTransactionCoordinator::recover(const FanRecoveryJournal& journal) const {
    const Date now = clock_();
    // An invalid journal is not acted on: neither the journal nor the fans change, and the outcome
    // leaves the work to the guardian.
    if (!isJournalValid(journal, now)) return {BoostOutcome::deferredToGuardian, BoostStage::restorationPrepare};

    // With a limit of 3, counts 0, 1 and 2 still get an attempt. A count of 3 locks the journal
    // without touching the hardware.
    if (journal.restorationAttemptCount >= maximumRestorationAttempts_) {
        try {
            repository_->replace(withPhase(journal, BoostJournalPhase::unsafeLocked, now), journal, now);
        } catch (...) {
            return {BoostOutcome::deferredToGuardian, BoostStage::unsafeLockCommit};
        }
        return {BoostOutcome::unsafeLocked, std::nullopt};
    }

    // The attempt is counted before the hardware is touched, so a crash mid-restoration counts.
    auto pending = withPhase(journal, BoostJournalPhase::restorationPending, now);
    pending.restorationAttemptCount = journal.restorationAttemptCount + 1;
    try {
        // Without a stored count the attempt is not made, as repeated crashes could otherwise go
        // on past the limit.
        repository_->replace(pending, journal, now);
    } catch (...) {
        return {BoostOutcome::deferredToGuardian, BoostStage::restorationPrepare};
    }
    try {
        actuator_.restoreBody(journal.fanIndices);
    } catch (...) {
        return {BoostOutcome::deferredToGuardian, BoostStage::restorationMutation};
    }
    FanRecoveryModeEvidence evidence;
    try {
        evidence = actuator_.readModeBody();
    } catch (...) {
        return {BoostOutcome::deferredToGuardian, BoostStage::restorationReadBack};
    }
    const Date readAt = clock_();
    // A restore call that returned normally is not taken as proof. The same fans must be read
    // back, none manual, and the reading must be fresh.
    if (evidence.fanIndices != journal.fanIndices || !evidence.manualFanIndices.empty() ||
        !isFreshReadBack(evidence, readAt, maximumModeEvidenceAge_)) {
        return {BoostOutcome::deferredToGuardian, BoostStage::restorationReadBack};
    }

    const Date verifiedAt = clock_();
    // Built from the pending journal, not the one passed in, so the raised attempt count is kept.
    auto verified = withPhase(pending, BoostJournalPhase::restoredVerified, verifiedAt);
    verified.restorationVerifiedAt = verifiedAt;
    try {
        repository_->replace(verified, pending, verifiedAt);
    } catch (...) {
        // The fans were seen to be automatic, so this outcome differs from a deferral: only the
        // record lags behind.
        return {BoostOutcome::automaticObservedJournalPending, BoostStage::restorationVerification};
    }
    try {
        // Removal comes after the verified state is stored, so a failure here leaves a journal
        // that already says the fans were restored.
        repository_->remove(verified, verifiedAt);
    } catch (...) {
        return {BoostOutcome::restoredJournalRetained, BoostStage::journalRemoval};
    }
    return {BoostOutcome::restoredAndCleared, std::nullopt};
}

}  // namespace zolvat
