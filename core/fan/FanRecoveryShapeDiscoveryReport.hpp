#pragma once

// One read-only discovery of a Mac's fan SMC key shape. Read-only by construction: decoding
// refuses a report that claims a write or the power to authorise fan control, or that breaks
// the report's shape rules.

#include <cstdint>
#include <optional>
#include <string>

#include "base/Coding.hpp"
#include "core/fan/FanRecoveryProfileAuthority.hpp"

namespace zolvat {

struct FanRecoveryShapeDiscoveryReport {
    static constexpr std::int64_t currentSchemaVersion = 1;

    std::int64_t schemaVersion = currentSchemaVersion;
    Date generatedAt;
    std::string modelIdentifier;
    std::string operatingSystemBuild;
    std::string helperBuild;
    std::int64_t fanCount = 0;
    FanModeKeyVariant modeKeyVariant = FanModeKeyVariant::uppercaseM;
    std::string modeDataType;
    std::string targetDataType;
    FanForceTestBehavior forceTestBehavior = FanForceTestBehavior::absent;
    std::optional<std::string> forceTestDataType;
    bool manualModeObserved = false;
    std::int64_t readPassCount = 0;
    bool writesPerformed = false;
    bool canAuthorizeControl = false;

    // The checks decoding applies.
    bool isValidReadOnlyReport() const;

    bool operator==(const FanRecoveryShapeDiscoveryReport&) const = default;
};

ZOLVAT_DECLARE_CODING(FanRecoveryShapeDiscoveryReport)

}  // namespace zolvat
