#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/Date.hpp"
#include "base/Observable.hpp"
#include "core/brightness/AutomaticBrightnessPolicyEngine.hpp"
#include "core/brightness/AutomaticBrightnessRecoveryJournal.hpp"
#include "core/brightness/BrightnessControlTransaction.hpp"
#include "core/brightness/DDCCIBrightnessChannelAdmission.hpp"
#include "core/brightness/DDCCIBrightnessRecoveryBootstrap.hpp"

namespace zolvat {

struct DisplayBrightnessReading {
    std::uint64_t id = 0;
    double value = 0;  // within 0...1
    bool isControlQualified = false;
    // The lowest value the display is lit at: the controls reach no lower.
    double lowestLitValue = 0;
    // The smallest change the display can make (one level of a backlight); 0 when it takes any.
    double brightnessStep = 0;
    // A panel lit at one level only: there is no brightness to change, whatever its control test says.
    bool isLitAtOneLevelOnly() const { return lowestLitValue >= 1.0; }
    bool operator==(const DisplayBrightnessReading&) const = default;
};

struct DDCCIExternalBrightnessReading {
    std::uint32_t id = 0;
    double value = 0;
    DDCCIBindingStrength bindingStrength = DDCCIBindingStrength::currentTopologyOnly;
    bool operator==(const DDCCIExternalBrightnessReading&) const = default;
};

struct DDCCIExternalProbeState {
    enum class Case { admitted, refused, idle, probing, unavailable };
    Case kind = Case::idle;
    int count = 0;  // admitted: channels admitted; refused: displays examined
    // refused: why buses could not be opened and what to do about it, when their bus says.
    std::vector<std::string> unopenedBusReasons = {};
    bool operator==(const DDCCIExternalProbeState&) const = default;
};

struct AutomaticBrightnessRuntimeState {
    enum class Case { dimmed, recoveryPending, failedSafely, unsafeLocked, disabled, unavailable, armed, externalOverrideAccepted };
    Case kind = Case::disabled;
    int count = 0;  // dimmed, recoveryPending
    std::optional<BrightnessControlFailure> failure;     // failedSafely
    std::optional<AutomaticBrightnessBlocker> blocker;   // unsafeLocked

    static AutomaticBrightnessRuntimeState of(Case kind) { return {kind, 0, std::nullopt, std::nullopt}; }
    static AutomaticBrightnessRuntimeState withCount(Case kind, int count) { return {kind, count, std::nullopt, std::nullopt}; }
    static AutomaticBrightnessRuntimeState failedSafely(std::optional<BrightnessControlFailure> failure) {
        return {Case::failedSafely, 0, failure, std::nullopt};
    }
    static AutomaticBrightnessRuntimeState unsafeLocked(std::optional<AutomaticBrightnessBlocker> blocker) {
        return {Case::unsafeLocked, 0, std::nullopt, blocker};
    }
    bool operator==(const AutomaticBrightnessRuntimeState&) const = default;
};

// The brightness views' state; only the monitor writes it.
struct DisplayBrightnessFields {
    Observable<std::vector<DisplayBrightnessReading>> readings;
    Observable<std::optional<Date>> lastCheckedAt;
    Observable<std::optional<BrightnessControlFailure>> lastControlFailure;
    Observable<AutomaticBrightnessRuntimeState> automaticState{AutomaticBrightnessRuntimeState::of(AutomaticBrightnessRuntimeState::Case::disabled)};
    Observable<std::vector<DDCCIExternalBrightnessReading>> ddcReadings;
    Observable<DDCCIExternalProbeState> ddcProbeState;
    Observable<DDCCIBrightnessRecoveryBootstrapState> ddcRecoveryBootstrapState{
        DDCCIBrightnessRecoveryBootstrapState::of(DDCCIBrightnessRecoveryBootstrapState::Case::storageUnavailable)};
    Observable<std::optional<AutomaticBrightnessRecoveryIssue>> recoveryIssue;
    Observable<std::set<std::uint64_t>> qualifiedDisplayIDs;
    Observable<std::vector<AutomaticBrightnessOwnership>> automaticOwnership;
    Observable<bool> automaticUnsafeLocked{false};
    Observable<bool> recoveryJournalReady{true};
    Observable<bool> staleJournalNeedsQuarantine{false};
    Observable<std::uint64_t> ddcTopologyGeneration{1};
};

}  // namespace zolvat
