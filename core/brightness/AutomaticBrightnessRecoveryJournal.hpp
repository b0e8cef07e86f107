#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/Coding.hpp"
#include "base/Date.hpp"
#include "base/EnumText.hpp"
#include "core/brightness/AutomaticBrightnessPolicyEngine.hpp"

namespace zolvat {

// The displays automatic dimming owns, on disk, stamped with the boot it was written in, so a
// launch after a crash knows what is still dimmed.
struct AutomaticBrightnessRecoveryJournal {
    static constexpr std::int64_t currentSchemaVersion = 1;
    static constexpr std::size_t maximumOwnershipRecords = 32;
    static constexpr std::size_t maximumBootIdentifierBytes = 80;
    static constexpr double clockToleranceSeconds = 5;

    std::int64_t schemaVersion = currentSchemaVersion;
    std::string bootIdentifier;
    Date updatedAt;
    // Sorted by display ID.
    std::vector<AutomaticBrightnessOwnership> ownership;

    AutomaticBrightnessRecoveryJournal() = default;
    // Sorts the ownership by display ID.
    AutomaticBrightnessRecoveryJournal(std::int64_t schemaVersion, std::string bootIdentifier, Date updatedAt,
                                       std::vector<AutomaticBrightnessOwnership> ownership);

    // Identifier, date and value rules against the caller's clock; the schema version is the
    // store's own check.
    bool isValid(Date now) const;

    bool operator==(const AutomaticBrightnessRecoveryJournal&) const = default;
};

// Dates as ISO-8601 text (whole seconds).
ZOLVAT_DECLARE_CODING(AutomaticBrightnessRecoveryJournal)

// Why automatic dimming stays locked after a launch.
enum class AutomaticBrightnessRecoveryIssue { previousBoot, invalidJournal, bootIdentityUnavailable };
ZOLVAT_DECLARE_ENUM_TEXT(AutomaticBrightnessRecoveryIssue)

namespace AutomaticBrightnessRecoveryResolutionPolicy {

// The user may clear stale evidence only when nothing is dimmed and the boot can be identified.
bool allowsResolution(std::optional<AutomaticBrightnessRecoveryIssue> issue, std::size_t ownedDisplayCount);

}  // namespace AutomaticBrightnessRecoveryResolutionPolicy

}  // namespace zolvat
