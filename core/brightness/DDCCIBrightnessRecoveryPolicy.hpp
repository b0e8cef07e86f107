#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "core/brightness/DDCCIBrightnessCodec.hpp"
#include "core/brightness/DDCCIBrightnessRecoveryJournal.hpp"

namespace zolvat {

struct DDCCIBrightnessRecoveryDecision {
    enum class Case { restoreOriginal, retryLater, clearWithoutWrite, relinquishExternalOverride, manualReviewRequired };

    Case kind = Case::retryLater;
    // The value to write back, for restoreOriginal only.
    std::uint16_t originalValue = 0;

    static DDCCIBrightnessRecoveryDecision restoreOriginal(std::uint16_t value) { return {Case::restoreOriginal, value}; }
    static DDCCIBrightnessRecoveryDecision of(Case kind) { return {kind, 0}; }
    bool operator==(const DDCCIBrightnessRecoveryDecision&) const = default;
};

// What to do with one journal entry, from the boot, the identity found now and a fresh reading.
namespace DDCCIBrightnessRecoveryPolicy {

DDCCIBrightnessRecoveryDecision decide(const DDCCIBrightnessRecoveryEntry& entry, const std::string& journalBootIdentifier,
                                       const std::optional<std::string>& currentBootIdentifier,
                                       const std::optional<std::string>& currentDisplayIdentity,
                                       const std::optional<DDCCIBrightnessReading>& reading);

}  // namespace DDCCIBrightnessRecoveryPolicy

}  // namespace zolvat
