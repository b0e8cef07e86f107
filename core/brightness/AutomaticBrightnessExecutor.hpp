#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "base/Date.hpp"
#include "base/EnumText.hpp"
#include "core/brightness/AutomaticBrightnessPolicyEngine.hpp"
#include "core/brightness/BrightnessControlTransaction.hpp"

namespace zolvat {

enum class AutomaticBrightnessExecutionStatus { noChange, dimmed, restored, externalOverrideAccepted, failedSafely, unsafeLocked };
ZOLVAT_DECLARE_ENUM_TEXT(AutomaticBrightnessExecutionStatus)
ZOLVAT_DECLARE_CODING(AutomaticBrightnessExecutionStatus)

struct AutomaticBrightnessExecutionResult {
    AutomaticBrightnessExecutionStatus status = AutomaticBrightnessExecutionStatus::noChange;
    // Always sorted by display ID.
    std::vector<AutomaticBrightnessOwnership> ownership;
    std::optional<BrightnessControlFailure> failure;
    // The journal on disk records exactly the displays that are dimmed now, as far as is known.
    bool journalSynchronized = true;

    AutomaticBrightnessExecutionResult(AutomaticBrightnessExecutionStatus status,
                                       std::vector<AutomaticBrightnessOwnership> ownership,
                                       std::optional<BrightnessControlFailure> failure, bool journalSynchronized);

    bool operator==(const AutomaticBrightnessExecutionResult&) const = default;
};

// Carries out one plan: the journal records a display as owned before it is dimmed, and forgets
// it only after it was restored, rolled back or given up.
namespace AutomaticBrightnessExecutor {

using PersistStep = std::function<bool(const std::vector<AutomaticBrightnessOwnership>&)>;
using WriteStep = std::function<BrightnessControlTransactionResult(std::uint64_t displayID, double target)>;

AutomaticBrightnessExecutionResult execute(const AutomaticBrightnessPlan& plan,
                                           const std::vector<AutomaticBrightnessOwnership>& ownership, Date now,
                                           const PersistStep& persist, const WriteStep& write);

}  // namespace AutomaticBrightnessExecutor

}  // namespace zolvat
