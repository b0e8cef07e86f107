#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "base/Coding.hpp"
#include "base/Date.hpp"
#include "base/EnumText.hpp"
#include "core/records/PresencePolicy.hpp"

namespace zolvat {

// One display that automatic dimming dimmed and must give back. Display IDs are the displays'
// registry entry identifiers.
struct AutomaticBrightnessOwnership {
    std::uint64_t displayID = 0;
    // The value a restore writes back.
    double originalValue = 0;
    double dimmedValue = 0;
    Date acquiredAt;

    bool operator==(const AutomaticBrightnessOwnership&) const = default;
};

// One built-in display as read for this pass.
struct AutomaticBrightnessDisplaySnapshot {
    std::uint64_t displayID = 0;
    double value = 0;
    bool isControlQualified = false;
    // The display's smallest change (one level of a backlight); none when it takes any fraction.
    // A backlight of few levels reaches the ceiling only at its nearest level, which counts as
    // dimmed to it (BrightnessControlTransaction::reaches).
    std::optional<double> brightnessStep;

    bool operator==(const AutomaticBrightnessDisplaySnapshot&) const = default;
};

struct AutomaticBrightnessPolicy {
    static constexpr double minimumCeiling = 0.1;
    static constexpr double maximumCeiling = 0.6;

    // The brightness dimmed displays are set to; the constructor clamps to 0.1...0.6 (NaN: 0.1),
    // decoding takes the value as stored.
    double dimCeiling = 0.35;

    AutomaticBrightnessPolicy() = default;
    explicit AutomaticBrightnessPolicy(double ceiling);

    bool operator==(const AutomaticBrightnessPolicy&) const = default;
};

enum class AutomaticBrightnessMutationKind { dim, restore };
ZOLVAT_DECLARE_ENUM_TEXT(AutomaticBrightnessMutationKind)

struct AutomaticBrightnessMutation {
    AutomaticBrightnessMutationKind kind = AutomaticBrightnessMutationKind::dim;
    std::uint64_t displayID = 0;
    double targetValue = 0;
    // For a dim the display's current value (the ownership's future original); for a restore the
    // ownership's original, equal to the target.
    double originalValue = 0;

    bool operator==(const AutomaticBrightnessMutation&) const = default;
};

enum class AutomaticBrightnessBlocker {
    invalidDisplaySnapshot,
    recoveryJournalUnavailable,
    ownedDisplayUnavailable,
    ownedDisplayNoLongerQualified,
    previousUnsafeFailure,
};
ZOLVAT_DECLARE_ENUM_TEXT(AutomaticBrightnessBlocker)

struct AutomaticBrightnessPlan {
    // Ordered by display ID ascending; always empty when a blocker is present.
    std::vector<AutomaticBrightnessMutation> mutations;
    // Owned displays given up without touching them.
    std::set<std::uint64_t> relinquishedDisplayIDs;
    std::optional<AutomaticBrightnessBlocker> blocker;

    bool operator==(const AutomaticBrightnessPlan&) const = default;
};

ZOLVAT_DECLARE_CODING(AutomaticBrightnessOwnership)
ZOLVAT_DECLARE_CODING(AutomaticBrightnessDisplaySnapshot)
ZOLVAT_DECLARE_CODING(AutomaticBrightnessPolicy)
ZOLVAT_DECLARE_CODING(AutomaticBrightnessMutationKind)
ZOLVAT_DECLARE_CODING(AutomaticBrightnessMutation)
ZOLVAT_DECLARE_CODING(AutomaticBrightnessBlocker)
ZOLVAT_DECLARE_CODING(AutomaticBrightnessPlan)

// Decides one pass of automatic dimming from plain values; remembers nothing between passes.
namespace AutomaticBrightnessPolicyEngine {

AutomaticBrightnessPlan plan(bool isEnabled, PresenceState presence,
                             const std::vector<AutomaticBrightnessDisplaySnapshot>& displays,
                             const std::vector<AutomaticBrightnessOwnership>& ownership, bool isRecoveryJournalReady,
                             bool isUnsafeLocked, Date now, const AutomaticBrightnessPolicy& policy);

}  // namespace AutomaticBrightnessPolicyEngine

}  // namespace zolvat
