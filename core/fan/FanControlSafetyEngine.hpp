/*
 * Defines what the fan decision is made from and the forms its answer can take. The caller fills a
 * snapshot and a policy and passes them to evaluate with the hardware envelope, the time and an
 * optional request or active lease. The answer holds exactly one alternative, which the caller
 * must tell apart and carry out, since evaluate itself touches no fan.
 */
#pragma once

// The single decision point of fan control: whether fans may be boosted, must stay or return
// under the system's automatic control, or must be locked. A pure function that never fails;
// every refusal is a decision with its reason.

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/DurationCoding.hpp"
#include "base/EnumText.hpp"
#include "core/fan/FanControlLease.hpp"
#include "core/fan/FanHardwareEnvelope.hpp"
#include "core/fan/FanRecoveryProfileAuthority.hpp"
#include "core/missions/ThermalPressure.hpp"

namespace zolvat {

// Selects the path through evaluate: automatic weighs a new request, boosting weighs whether the
// running boost may go on, and unsafeLocked is answered with a lock whatever else is passed.
enum class FanControlPhase { automatic, boosting, unsafeLocked };
ZOLVAT_DECLARE_ENUM_TEXT(FanControlPhase)
ZOLVAT_DECLARE_CODING(FanControlPhase)

struct FanControlSafetySnapshot {
    FanControlPhase phase = FanControlPhase::automatic;
    ThermalPressure thermalPressure = ThermalPressure::nominal;
    Date controllerHeartbeatAt;
    Date sensorsObservedAt;
    // This flag and the next two default to false, so a snapshot left unfilled is refused, not
    // granted. This one matters only for a new boost; the next two are also required while one
    // runs.
    bool automaticModeObserved = false;
    bool rollbackVerified = false;
    bool independentRecoveryGuardianReady = false;
    bool emergencyStopRequested = false;
    FanControlLifecycle lifecycle = FanControlLifecycle::normal;

    bool operator==(const FanControlSafetySnapshot&) const = default;
};
ZOLVAT_DECLARE_CODING(FanControlSafetySnapshot)

// Every limit comes from whoever builds the policy; there are no defaults.
struct FanControlSafetyPolicy {
    // Keyed by model identifier; an entry counts only if its record names the same model as its
    // key.
    std::map<std::string, FanRecoveryProfileAuthority> authorizedRecoveryProfiles;
    // Left at zero, no lease can pass, because a lease that has begun and not yet expired always
    // spans more than zero.
    Seconds maximumLeaseDuration{0};
    Seconds maximumHeartbeatAge{0};
    Seconds maximumSensorAge{0};

    bool operator==(const FanControlSafetyPolicy&) const = default;
};
ZOLVAT_DECLARE_CODING(FanControlSafetyPolicy)

enum class FanControlSafetyReason {
    unsupportedModel,
    invalidHardwareEnvelope,
    // Also given when a target speed is not finite, not only when fans are missing, repeated or
    // unknown.
    incompleteFanSet,
    // Covers a lease outside its time or longer than allowed, and any request made during a
    // running boost.
    invalidLease,
    targetOutOfBounds,
    targetWouldSlowFan,
    staleControllerHeartbeat,
    staleSensorData,
    automaticModeUnverified,
    rollbackUnavailable,
    recoveryGuardianUnavailable,
    thermalPressure,
    emergencyStop,
    lifecycleTransition,
    missingActiveLease,
    unsafeLockPersisted,
};
ZOLVAT_DECLARE_ENUM_TEXT(FanControlSafetyReason)
ZOLVAT_DECLARE_CODING(FanControlSafetyReason)

struct FanControlSafetyDecision {
    struct Refuse {
        FanControlSafetyReason reason;
        bool operator==(const Refuse&) const = default;
    };
    struct ApplyBoost {
        // One per fan of the envelope, sorted by fan index.
        std::vector<FanBoostTarget> targets;
        // Copied from the request's lease; the boost must not outlive it.
        Date expiresAt;
        bool operator==(const ApplyBoost&) const = default;
    };
    struct RestoreAppleAutomatic {
        FanControlSafetyReason reason;
        bool operator==(const RestoreAppleAutomatic&) const = default;
    };
    // Results from a lock already in the snapshot, or from a boost running without a verified
    // rollback.
    struct LockUnsafe {
        FanControlSafetyReason reason;
        bool operator==(const LockUnsafe&) const = default;
    };
    struct StayAutomatic {
        bool operator==(const StayAutomatic&) const = default;
    };
    struct MaintainBoost {
        bool operator==(const MaintainBoost&) const = default;
    };

    // Refuse stands first, so a default-constructed decision is a refusal and never a grant. Keep
    // it first when adding alternatives.
    std::variant<Refuse, ApplyBoost, RestoreAppleAutomatic, LockUnsafe, StayAutomatic, MaintainBoost> value;

    static FanControlSafetyDecision refuse(FanControlSafetyReason reason) { return {Refuse{reason}}; }
    static FanControlSafetyDecision applyBoost(std::vector<FanBoostTarget> targets, Date expiresAt) {
        return {ApplyBoost{std::move(targets), expiresAt}};
    }
    static FanControlSafetyDecision restoreAppleAutomatic(FanControlSafetyReason reason) {
        return {RestoreAppleAutomatic{reason}};
    }
    static FanControlSafetyDecision lockUnsafe(FanControlSafetyReason reason) { return {LockUnsafe{reason}}; }
    static FanControlSafetyDecision stayAutomatic() { return {StayAutomatic{}}; }
    static FanControlSafetyDecision maintainBoost() { return {MaintainBoost{}}; }

    bool operator==(const FanControlSafetyDecision&) const = default;
};

namespace FanControlSafetyEngine {

// The request is considered for a boost only in the automatic phase, and activeLease is read only
// while boosting. Passing the time in makes equal arguments give equal decisions.
FanControlSafetyDecision evaluate(const std::optional<FanBoostRequest>& request,
                                  const std::optional<FanControlLease>& activeLease,
                                  const FanHardwareEnvelope& envelope, const FanControlSafetySnapshot& snapshot,
                                  const FanControlSafetyPolicy& policy, Date now);

// The envelope's fans by index: 1 to 8 fans numbered exactly 0...n-1, with finite, ordered
// speed ranges. A stopped fan below its minimum is accepted. nullopt for anything else.
std::optional<std::map<std::int64_t, FanHardwareEnvelope::Fan>> indexedFans(const FanHardwareEnvelope& envelope);

}  // namespace FanControlSafetyEngine

}  // namespace zolvat
