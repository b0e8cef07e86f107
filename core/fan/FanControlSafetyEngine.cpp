#include "core/fan/FanControlSafetyEngine.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "base/RecordCoding.hpp"

namespace zolvat {

namespace {

using Reason = FanControlSafetyReason;
using Decision = FanControlSafetyDecision;

constexpr std::array<std::string_view, 3> kPhaseNames{"automatic", "boosting", "unsafeLocked"};

constexpr std::array<std::string_view, 16> kReasonNames{
    "unsupportedModel",        "invalidHardwareEnvelope",  "incompleteFanSet",   "invalidLease",
    "targetOutOfBounds",       "targetWouldSlowFan",       "staleControllerHeartbeat", "staleSensorData",
    "automaticModeUnverified", "rollbackUnavailable",      "recoveryGuardianUnavailable", "thermalPressure",
    "emergencyStop",           "lifecycleTransition",      "missingActiveLease", "unsafeLockPersisted",
};

constexpr std::size_t kMaximumFans = 8;

const auto kSnapshotFields = recordFields<FanControlSafetySnapshot>(
    field("phase", &FanControlSafetySnapshot::phase), field("thermalPressure", &FanControlSafetySnapshot::thermalPressure),
    field("controllerHeartbeatAt", &FanControlSafetySnapshot::controllerHeartbeatAt),
    field("sensorsObservedAt", &FanControlSafetySnapshot::sensorsObservedAt),
    field("automaticModeObserved", &FanControlSafetySnapshot::automaticModeObserved),
    field("rollbackVerified", &FanControlSafetySnapshot::rollbackVerified),
    field("independentRecoveryGuardianReady", &FanControlSafetySnapshot::independentRecoveryGuardianReady),
    field("emergencyStopRequested", &FanControlSafetySnapshot::emergencyStopRequested),
    field("lifecycle", &FanControlSafetySnapshot::lifecycle));

const auto kPolicyFields = recordFields<FanControlSafetyPolicy>(
    field("authorizedRecoveryProfiles", &FanControlSafetyPolicy::authorizedRecoveryProfiles),
    field("maximumLeaseDuration", &FanControlSafetyPolicy::maximumLeaseDuration),
    field("maximumHeartbeatAge", &FanControlSafetyPolicy::maximumHeartbeatAge),
    field("maximumSensorAge", &FanControlSafetyPolicy::maximumSensorAge));

// Written so that a NaN anywhere fails the test.
bool isFresh(Date observedAt, Date now, Seconds maximumAge) {
    return observedAt <= now && timeBetween(observedAt, now) <= maximumAge;
}

bool isLeaseValid(const FanControlLease& lease, Date now, Seconds maximumDuration) {
    return lease.issuedAt <= now && lease.expiresAt > now &&
           timeBetween(lease.issuedAt, lease.expiresAt) <= maximumDuration;
}

bool hasAuthority(const FanHardwareEnvelope& envelope, const FanControlSafetyPolicy& policy) {
    auto found = policy.authorizedRecoveryProfiles.find(envelope.modelIdentifier);
    if (found == policy.authorizedRecoveryProfiles.end()) return false;
    const FanRecoveryProfileAuthority& authority = found->second;
    return authority.isValid() && authority.modelIdentifier == envelope.modelIdentifier &&
           authority.fanCount == static_cast<std::int64_t>(envelope.fans.size());
}

Decision evaluateBoostRequest(const FanBoostRequest& request, const FanHardwareEnvelope& envelope,
                              const FanControlSafetySnapshot& snapshot, const FanControlSafetyPolicy& policy, Date now) {
    if (!snapshot.automaticModeObserved) return Decision::refuse(Reason::automaticModeUnverified);
    auto fans = FanControlSafetyEngine::indexedFans(envelope);
    if (!fans) return Decision::refuse(Reason::invalidHardwareEnvelope);
    if (!isLeaseValid(request.lease, now, policy.maximumLeaseDuration)) return Decision::refuse(Reason::invalidLease);

    std::set<std::int64_t> targeted;
    for (const auto& target : request.targets) targeted.insert(target.fanIndex);
    std::set<std::int64_t> present;
    for (const auto& [index, fan] : *fans) present.insert(index);
    if (request.targets.size() != fans->size() || targeted != present) return Decision::refuse(Reason::incompleteFanSet);

    for (const auto& target : request.targets) {
        auto found = fans->find(target.fanIndex);
        if (found == fans->end() || !std::isfinite(target.targetRPM)) return Decision::refuse(Reason::incompleteFanSet);
        const auto& fan = found->second;
        if (target.targetRPM < fan.minimumRPM || target.targetRPM > fan.maximumRPM) {
            return Decision::refuse(Reason::targetOutOfBounds);
        }
        if (target.targetRPM < fan.currentRPM) return Decision::refuse(Reason::targetWouldSlowFan);
    }
    std::vector<FanBoostTarget> sorted = request.targets;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const FanBoostTarget& a, const FanBoostTarget& b) { return a.fanIndex < b.fanIndex; });
    return Decision::applyBoost(std::move(sorted), request.lease.expiresAt);
}

}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(FanControlPhase, kPhaseNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(FanControlPhase)
ZOLVAT_DEFINE_ENUM_TEXT(FanControlSafetyReason, kReasonNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(FanControlSafetyReason)

void Coding<FanControlSafetySnapshot>::encode(Encoder& encoder, const FanControlSafetySnapshot& value) {
    kSnapshotFields.encode(encoder, value);
}
FanControlSafetySnapshot Coding<FanControlSafetySnapshot>::decode(const Decoder& decoder) {
    return kSnapshotFields.decode(decoder);
}

void Coding<FanControlSafetyPolicy>::encode(Encoder& encoder, const FanControlSafetyPolicy& value) {
    kPolicyFields.encode(encoder, value);
}
FanControlSafetyPolicy Coding<FanControlSafetyPolicy>::decode(const Decoder& decoder) {
    return kPolicyFields.decode(decoder);
}

namespace FanControlSafetyEngine {

std::optional<std::map<std::int64_t, FanHardwareEnvelope::Fan>> indexedFans(const FanHardwareEnvelope& envelope) {
    const auto& fans = envelope.fans;
    if (fans.empty() || fans.size() > kMaximumFans) return std::nullopt;
    std::map<std::int64_t, FanHardwareEnvelope::Fan> table;
    for (const auto& fan : fans) {
        if (!table.emplace(fan.index, fan).second) return std::nullopt;
    }
    std::int64_t expected = 0;
    for (const auto& [index, fan] : table) {
        if (index != expected++) return std::nullopt;
    }
    for (const auto& fan : fans) {
        bool finite = std::isfinite(fan.minimumRPM) && std::isfinite(fan.maximumRPM) && std::isfinite(fan.currentRPM);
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
    auto failWith = [&](Reason reason) {
        return boosting ? Decision::restoreAppleAutomatic(reason) : Decision::refuse(reason);
    };

    if (snapshot.phase == FanControlPhase::unsafeLocked) return Decision::lockUnsafe(Reason::unsafeLockPersisted);
    if (!snapshot.rollbackVerified) {
        return boosting ? Decision::lockUnsafe(Reason::rollbackUnavailable) : Decision::refuse(Reason::rollbackUnavailable);
    }
    if (!snapshot.independentRecoveryGuardianReady) return failWith(Reason::recoveryGuardianUnavailable);
    if (snapshot.emergencyStopRequested) return failWith(Reason::emergencyStop);
    if (snapshot.lifecycle != FanControlLifecycle::normal) return failWith(Reason::lifecycleTransition);
    if (snapshot.thermalPressure >= ThermalPressure::serious) return failWith(Reason::thermalPressure);
    if (!isFresh(snapshot.controllerHeartbeatAt, now, policy.maximumHeartbeatAge)) {
        return failWith(Reason::staleControllerHeartbeat);
    }
    if (!isFresh(snapshot.sensorsObservedAt, now, policy.maximumSensorAge)) return failWith(Reason::staleSensorData);
    if (!hasAuthority(envelope, policy)) return failWith(Reason::unsupportedModel);

    if (boosting) {
        if (request) return Decision::refuse(Reason::invalidLease);
        if (!activeLease) return Decision::restoreAppleAutomatic(Reason::missingActiveLease);
        if (!isLeaseValid(*activeLease, now, policy.maximumLeaseDuration)) {
            return Decision::restoreAppleAutomatic(Reason::invalidLease);
        }
        return Decision::maintainBoost();
    }
    if (!request) return Decision::stayAutomatic();
    return evaluateBoostRequest(*request, envelope, snapshot, policy, now);
}

}  // namespace FanControlSafetyEngine

}  // namespace zolvat
