#pragma once

// The check of the fan guardian's launchd property list in the application bundle: its label and
// program, the one Mach service it offers, the signing constraint launchd starts it under, and a
// restart policy that relaunches it after any exit that is not a clean one.

#include <cstdint>
#include <string_view>

#include "base/Coding.hpp"
#include "base/EnumText.hpp"

namespace zolvat {

enum class FanGuardianBundleManifestValidation {
    valid,
    oversized,
    malformed,
    unexpectedTopLevelKeys,
    identityMismatch,
    machServiceMismatch,
    spawnConstraintMismatch,
    restartPolicyMismatch,
};

ZOLVAT_DECLARE_ENUM_TEXT(FanGuardianBundleManifestValidation)
ZOLVAT_DECLARE_CODING(FanGuardianBundleManifestValidation)

namespace FanGuardianBundleManifestValidator {

inline constexpr std::int64_t maximumManifestBytes = 16384;

// Never fails: every fault of the bytes is one validation case, the first broken rule deciding.
FanGuardianBundleManifestValidation validate(std::string_view data, std::string_view expectedLabel,
                                             std::string_view expectedBundleProgram,
                                             std::string_view expectedMachServiceName,
                                             std::string_view expectedTeamIdentifier,
                                             std::string_view expectedSigningIdentifier);

}  // namespace FanGuardianBundleManifestValidator

}  // namespace zolvat
