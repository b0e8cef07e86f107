#pragma once

// What the hardware helper relays of the fan guardian: either a verified answer with the
// guardian's record, or that no verified answer could be had. Plain values; the application's
// protocol validator holds them to their rules.

#include <optional>

#include "base/Coding.hpp"
#include "base/Date.hpp"
#include "base/EnumText.hpp"
#include "core/fan/FanGuardianEnvelopes.hpp"

namespace zolvat {

enum class FanGuardianRelayState { unavailable, verified };
enum class FanGuardianRecoveryShapeRelayState { unavailable, verified };

ZOLVAT_DECLARE_ENUM_TEXT(FanGuardianRelayState)
ZOLVAT_DECLARE_ENUM_TEXT(FanGuardianRecoveryShapeRelayState)

struct FanGuardianRelayEvidence {
    FanGuardianRelayState state = FanGuardianRelayState::unavailable;
    Date observedAt;
    // Present exactly when verified, in the evidence the helper builds.
    std::optional<FanGuardianHealth> health;

    static FanGuardianRelayEvidence unavailable(Date at) { return {FanGuardianRelayState::unavailable, at, std::nullopt}; }
    static FanGuardianRelayEvidence verified(FanGuardianHealth health, Date at) {
        return {FanGuardianRelayState::verified, at, std::move(health)};
    }

    bool operator==(const FanGuardianRelayEvidence&) const = default;
};

struct FanGuardianRecoveryShapeRelayEvidence {
    FanGuardianRecoveryShapeRelayState state = FanGuardianRecoveryShapeRelayState::unavailable;
    Date observedAt;
    std::optional<FanGuardianRecoveryShapeEvidence> evidence;

    static FanGuardianRecoveryShapeRelayEvidence unavailable(Date at) {
        return {FanGuardianRecoveryShapeRelayState::unavailable, at, std::nullopt};
    }
    static FanGuardianRecoveryShapeRelayEvidence verified(FanGuardianRecoveryShapeEvidence evidence, Date at) {
        return {FanGuardianRecoveryShapeRelayState::verified, at, std::move(evidence)};
    }

    bool operator==(const FanGuardianRecoveryShapeRelayEvidence&) const = default;
};

ZOLVAT_DECLARE_CODING(FanGuardianRelayState)
ZOLVAT_DECLARE_CODING(FanGuardianRecoveryShapeRelayState)
ZOLVAT_DECLARE_CODING(FanGuardianRelayEvidence)
ZOLVAT_DECLARE_CODING(FanGuardianRecoveryShapeRelayEvidence)

}  // namespace zolvat
