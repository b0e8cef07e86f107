/*
 * Decides what may happen to the fans from a snapshot of the system, the hardware envelope, a
 * policy and the current time, all passed in by the caller. Conditions shared by every phase are
 * tested first, and the first one that fails fixes the reason. After that a running boost is
 * judged by its active lease alone, while in the automatic phase a request goes on to the lease,
 * fan set and speed checks. Nothing is stored between calls, so a boost lasts only as long as
 * repeated evaluations keep answering maintainBoost.
 */
#include "core/fan/FanControlSafetyEngine.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "base/RecordCoding.hpp"

namespace zolvat {

namespace {

using SafetyReason = FanControlSafetyReason;
using FanSafetyDecision = FanControlSafetyDecision;

constexpr std::array<std::string_view, 3> kFanControlPhaseNames{"automatic", "boosting", "unsafeLocked"};

// Follows the declaration order of FanControlSafetyReason. A name too many fails to compile, but a
// missing one would compile and leave an empty text at the end, so keep both lists and the count
// in step.
constexpr std::array<std::string_view, 16> kSafetyReasonNames{
    "unsupportedModel",        "invalidHardwareEnvelope",  "incompleteFanSet",   "invalidLease",
    "targetOutOfBounds",       "targetWouldSlowFan",       "staleControllerHeartbeat", "staleSensorData",
    "automaticModeUnverified", "rollbackUnavailable",      "recoveryGuardianUnavailable", "thermalPressure",
    "emergencyStop",           "lifecycleTransition",      "missingActiveLease", "unsafeLockPersisted",
};

// Inclusive limit: 8 fans are accepted, 9 make the whole envelope invalid.
constexpr std::size_t kMaximumSafetyFans = 8;

const auto kFanSafetySnapshotFields = recordFields<FanControlSafetySnapshot>(
    field("phase", &FanControlSafetySnapshot::phase), field("thermalPressure", &FanControlSafetySnapshot::thermalPressure),
    field("controllerHeartbeatAt", &FanControlSafetySnapshot::controllerHeartbeatAt),
    field("sensorsObservedAt", &FanControlSafetySnapshot::sensorsObservedAt),
    field("automaticModeObserved", &FanControlSafetySnapshot::automaticModeObserved),
    field("rollbackVerified", &FanControlSafetySnapshot::rollbackVerified),
    field("independentRecoveryGuardianReady", &FanControlSafetySnapshot::independentRecoveryGuardianReady),
    field("emergencyStopRequested", &FanControlSafetySnapshot::emergencyStopRequested),
    field("lifecycle", &FanControlSafetySnapshot::lifecycle));

const auto kFanSafetyPolicyFields = recordFields<FanControlSafetyPolicy>(
    field("authorizedRecoveryProfiles", &FanControlSafetyPolicy::authorizedRecoveryProfiles),
    field("maximumLeaseDuration", &FanControlSafetyPolicy::maximumLeaseDuration),
    field("maximumHeartbeatAge", &FanControlSafetyPolicy::maximumHeartbeatAge),
    field("maximumSensorAge", &FanControlSafetyPolicy::maximumSensorAge));

// Written so that a NaN anywhere fails the test.
bool isFresh(Date observedAt, Date now, Seconds maximumAge) {
    // A time ahead of now counts as stale, not as very fresh. With a maximum age of 5 s, a reading
    // 5 s old passes, while one 6 s old or 1 s in the future fails.
    return observedAt <= now && timeBetween(observedAt, now) <= maximumAge;
}

bool isLeaseValid(const FanControlLease& lease, Date now, Seconds maximumDuration) {
    // The start is inclusive and the end exclusive, and the limit applies to the full span, not to
    // the time left. With a limit of 60 s, a lease from 100 to 160 holds at 100 and at 159 but not
    // at 160; one from 100 to 161 never holds.
    return lease.issuedAt <= now && lease.expiresAt > now &&
           timeBetween(lease.issuedAt, lease.expiresAt) <= maximumDuration;
}

bool hasAuthority(const FanHardwareEnvelope& envelope, const FanControlSafetyPolicy& policy) {
    auto found = policy.authorizedRecoveryProfiles.find(envelope.modelIdentifier);
    if (found == policy.authorizedRecoveryProfiles.end()) return false;
    const FanRecoveryProfileAuthority& authority = found->second;
    // The map key alone is not enough: the stored record must name the same model and expect
    // exactly as many fans as the envelope lists.
    return authority.isValid() && authority.modelIdentifier == envelope.modelIdentifier &&
           authority.fanCount == static_cast<std::int64_t>(envelope.fans.size());
}

FanSafetyDecision evaluateBoostRequest(const FanBoostRequest& request, const FanHardwareEnvelope& envelope,
                              const FanControlSafetySnapshot& snapshot, const FanControlSafetyPolicy& policy, Date now) {
    // A boost may start only from observed automatic control. This is tested here and not among
    // the shared checks, because it would otherwise end every running boost.
    if (!snapshot.automaticModeObserved) return FanSafetyDecision::refuse(SafetyReason::automaticModeUnverified);
    auto fans = FanControlSafetyEngine::indexedFans(envelope);
    if (!fans) return FanSafetyDecision::refuse(SafetyReason::invalidHardwareEnvelope);
    if (!isLeaseValid(request.lease, now, policy.maximumLeaseDuration)) return FanSafetyDecision::refuse(SafetyReason::invalidLease);

    std::set<std::int64_t> targeted;
    for (const auto& target : request.targets) targeted.insert(target.fanIndex);
    std::set<std::int64_t> present;
    for (const auto& [index, fan] : *fans) present.insert(index);
    // The sets drop duplicates, so the count is compared too. For fans 0 and 1, targets 0, 1, 1
    // give equal sets but 3 entries against 2; targets 0, 0 match in count but not as a set. An
    // empty list fails as well, since the envelope has at least one fan.
    if (request.targets.size() != fans->size() || targeted != present) return FanSafetyDecision::refuse(SafetyReason::incompleteFanSet);

    for (const auto& target : request.targets) {
        auto found = fans->find(target.fanIndex);
        // Finiteness must be tested before the range: NaN compares false with both limits and
        // would slip through the checks below.
        if (found == fans->end() || !std::isfinite(target.targetRPM)) return FanSafetyDecision::refuse(SafetyReason::incompleteFanSet);
        const auto& fan = found->second;
        if (target.targetRPM < fan.minimumRPM || target.targetRPM > fan.maximumRPM) {
            return FanSafetyDecision::refuse(SafetyReason::targetOutOfBounds);
        }
        // A boost may hold or raise a speed, never lower it. For a fan with range 1200 to 6000 now
        // at 3000, a target of 2500 is within bounds yet refused, while 3000 passes.
        if (target.targetRPM < fan.currentRPM) return FanSafetyDecision::refuse(SafetyReason::targetWouldSlowFan);
    }
    // Works on a copy because the request is const; the granted targets come out in fan order
    // however the caller listed them.
    std::vector<FanBoostTarget> sorted = request.targets;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const FanBoostTarget& a, const FanBoostTarget& b) { return a.fanIndex < b.fanIndex; });
    return FanSafetyDecision::applyBoost(std::move(sorted), request.lease.expiresAt);
}

}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(FanControlPhase, kFanControlPhaseNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(FanControlPhase)
ZOLVAT_DEFINE_ENUM_TEXT(FanControlSafetyReason, kSafetyReasonNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(FanControlSafetyReason)

void Coding<FanControlSafetySnapshot>::encode(Encoder& encoder, const FanControlSafetySnapshot& value) {
    kFanSafetySnapshotFields.encode(encoder, value);
}
FanControlSafetySnapshot Coding<FanControlSafetySnapshot>::decode(const Decoder& decoder) {
    return kFanSafetySnapshotFields.decode(decoder);
}

void Coding<FanControlSafetyPolicy>::encode(Encoder& encoder, const FanControlSafetyPolicy& value) {
    kFanSafetyPolicyFields.encode(encoder, value);
}
FanControlSafetyPolicy Coding<FanControlSafetyPolicy>::decode(const Decoder& decoder) {
    return kFanSafetyPolicyFields.decode(decoder);
}

namespace FanControlSafetyEngine {

std::optional<std::map<std::int64_t, FanHardwareEnvelope::Fan>> indexedFans(const FanHardwareEnvelope& envelope) {
    const auto& fans = envelope.fans;
    if (fans.empty() || fans.size() > kMaximumSafetyFans) return std::nullopt;
    std::map<std::int64_t, FanHardwareEnvelope::Fan> table;
    for (const auto& fan : fans) {
        // A repeated index makes emplace report no insertion, which rejects the envelope instead
        // of silently keeping the first fan.
        if (!table.emplace(fan.index, fan).second) return std::nullopt;
    }
    // The map iterates in ascending order, so comparing with a running counter finds gaps and a
    // wrong start: indices 0 and 2 fail when 1 is expected, and 1 and 2 fail at once.
    std::int64_t expected = 0;
    for (const auto& [index, fan] : table) {
        if (index != expected++) return std::nullopt;
    }
    for (const auto& fan : fans) {
        bool finite = std::isfinite(fan.minimumRPM) && std::isfinite(fan.maximumRPM) && std::isfinite(fan.currentRPM);
        // The negated comparison also rejects an empty range where minimum equals maximum. The
        // current speed has no lower limit but 0: with a range of 1200 to 6000, 0 is accepted and
        // 6100 is not.
        if (fan.index < 0 || !finite || fan.minimumRPM < 0 || !(fan.minimumRPM < fan.maximumRPM) || fan.currentRPM < 0 ||
            fan.currentRPM > fan.maximumRPM) {
            return std::nullopt;
        }
    }
    return table;
}

FanControlSafetyDecision evaluate(const std::optional<FanBoostRequest>& request,
                                  const std::optional<FanControlLease>& activeLease,
                                  const FanHardwareEnvelope& envelope, const FanControlSafetySnapshot& snapshot,
                                  const FanControlSafetyPolicy& policy, Date now) {
    bool boosting = snapshot.phase == FanControlPhase::boosting;
    // A running boost is handed back; anything else is simply refused.
    auto failWith = [&](SafetyReason reason) {
        return boosting ? FanSafetyDecision::restoreAppleAutomatic(reason) : FanSafetyDecision::refuse(reason);
    };

    // Comes before every other check, so no request, lease or healthy snapshot can lead out of a
    // persisted lock.
    if (snapshot.phase == FanControlPhase::unsafeLocked) return FanSafetyDecision::lockUnsafe(SafetyReason::unsafeLockPersisted);
    if (!snapshot.rollbackVerified) {
        // Bypasses failWith on purpose: without a verified rollback, a running boost is answered
        // with a lock and not with a restore.
        return boosting ? FanSafetyDecision::lockUnsafe(SafetyReason::rollbackUnavailable) : FanSafetyDecision::refuse(SafetyReason::rollbackUnavailable);
    }
    if (!snapshot.independentRecoveryGuardianReady) return failWith(SafetyReason::recoveryGuardianUnavailable);
    if (snapshot.emergencyStopRequested) return failWith(SafetyReason::emergencyStop);
    if (snapshot.lifecycle != FanControlLifecycle::normal) return failWith(SafetyReason::lifecycleTransition);
    // Relies on ThermalPressure declaring its levels in ascending order, so that anything above
    // serious is caught too.
    if (snapshot.thermalPressure >= ThermalPressure::serious) return failWith(SafetyReason::thermalPressure);
    if (!isFresh(snapshot.controllerHeartbeatAt, now, policy.maximumHeartbeatAge)) {
        return failWith(SafetyReason::staleControllerHeartbeat);
    }
    if (!isFresh(snapshot.sensorsObservedAt, now, policy.maximumSensorAge)) return failWith(SafetyReason::staleSensorData);
    if (!hasAuthority(envelope, policy)) return failWith(SafetyReason::unsupportedModel);

    if (boosting) {
        // A running boost cannot be replaced or extended by a second request, however valid its
        // lease is. The answer is a refusal, not a restore.
        if (request) return FanSafetyDecision::refuse(SafetyReason::invalidLease);
        if (!activeLease) return FanSafetyDecision::restoreAppleAutomatic(SafetyReason::missingActiveLease);
        // The lease is tested again on each evaluation, so the first call at or after expiresAt
        // turns maintainBoost into a restore.
        if (!isLeaseValid(*activeLease, now, policy.maximumLeaseDuration)) {
            return FanSafetyDecision::restoreAppleAutomatic(SafetyReason::invalidLease);
        }
        return FanSafetyDecision::maintainBoost();
    }
    // Without a request the envelope's fan indices and speeds are not examined.
    if (!request) return FanSafetyDecision::stayAutomatic();
    return evaluateBoostRequest(*request, envelope, snapshot, policy, now);
}

}  // namespace FanControlSafetyEngine

}  // namespace zolvat
