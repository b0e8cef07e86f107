/*
 * Judges the raw bytes of a launchd property list against expected values and names the first rule
 * they break. Reading comes first, then the exact key set, then the label, program, Mach service
 * and spawn constraint, each step relying on those before it.
 */
#include "core/helper/HardwareHelperBundleManifestValidator.hpp"

#include <array>

#include "core/helper/LaunchDaemonManifestChecks.hpp"

namespace zolvat {

namespace {

using HelperManifestValidation = HardwareHelperBundleManifestValidation;
using namespace LaunchDaemonManifestChecks;

// Texts in the declaration order of the enum; a new case needs its text at the same position.
constexpr std::array<std::string_view, 10> kHelperManifestValidationNames{
    "valid",    "missing",      "notRegularFile",        "oversized",           "malformed",
    "unexpectedTopLevelKeys", "labelMismatch", "bundleProgramMismatch", "machServiceMismatch", "spawnConstraintMismatch",
};

}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(HardwareHelperBundleManifestValidation, kHelperManifestValidationNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(HardwareHelperBundleManifestValidation)

HardwareHelperBundleManifestValidation HardwareHelperBundleManifestValidator::validate(
    std::string_view data, std::string_view expectedLabel, std::string_view expectedBundleProgram,
    std::string_view expectedMachService, std::string_view expectedTeamIdentifier,
    std::string_view expectedSigningIdentifier) {
    platform::PropertyListValue root;
    // Only an oversized input keeps its own verdict; other read failures become malformed.
    if (auto failure = readTopLevelDictionary(data, static_cast<std::size_t>(maximumByteCount), root)) {
        return *failure == ReadFailure::oversized ? HelperManifestValidation::oversized : HelperManifestValidation::malformed;
    }
    const auto& top = *root.dictionary();
    // The lookups below dereference find() without testing for end(), so this check must stay
    // ahead of them and list each key they use. A fifth key is reported here even when the label
    // is wrong too.
    if (!hasExactlyKeys(top, {"Label", "BundleProgram", "MachServices", "SpawnConstraint"})) {
        return HelperManifestValidation::unexpectedTopLevelKeys;
    }
    if (!isText(top.find("Label")->second, expectedLabel)) return HelperManifestValidation::labelMismatch;
    if (!isText(top.find("BundleProgram")->second, expectedBundleProgram)) return HelperManifestValidation::bundleProgramMismatch;
    if (!advertisesOnlyMachService(top.find("MachServices")->second, expectedMachService)) {
        return HelperManifestValidation::machServiceMismatch;
    }
    if (!requiresSpawnConstraint(top.find("SpawnConstraint")->second, expectedTeamIdentifier,
                                 expectedSigningIdentifier)) {
        return HelperManifestValidation::spawnConstraintMismatch;
    }
    return HelperManifestValidation::valid;
}

}  // namespace zolvat
