#pragma once

// The check that the hardware helper's launchd property list in the application bundle launches
// exactly the expected program, under the expected label and Mach service, constrained to the
// expected team and signing identifier.

#include <cstdint>
#include <string_view>

#include "base/Coding.hpp"
#include "base/EnumText.hpp"

namespace zolvat {

enum class HardwareHelperBundleManifestValidation {
    valid,
    missing,
    notRegularFile,
    oversized,
    malformed,
    unexpectedTopLevelKeys,
    labelMismatch,
    bundleProgramMismatch,
    machServiceMismatch,
    spawnConstraintMismatch,
};

ZOLVAT_DECLARE_ENUM_TEXT(HardwareHelperBundleManifestValidation)
inline bool isValid(HardwareHelperBundleManifestValidation validation) {
    return validation == HardwareHelperBundleManifestValidation::valid;
}

namespace HardwareHelperBundleManifestValidator {

inline constexpr std::int64_t maximumByteCount = 16384;

// Never fails: every problem is one of the validation cases, the first broken rule deciding.
HardwareHelperBundleManifestValidation validate(std::string_view data, std::string_view expectedLabel,
                                                std::string_view expectedBundleProgram,
                                                std::string_view expectedMachService,
                                                std::string_view expectedTeamIdentifier,
                                                std::string_view expectedSigningIdentifier);

}  // namespace HardwareHelperBundleManifestValidator

ZOLVAT_DECLARE_CODING(HardwareHelperBundleManifestValidation)

}  // namespace zolvat
