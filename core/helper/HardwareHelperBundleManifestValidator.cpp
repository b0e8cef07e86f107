#include "core/helper/HardwareHelperBundleManifestValidator.hpp"

#include <array>

#include "core/helper/LaunchDaemonManifestChecks.hpp"

namespace zolvat {

namespace {

using Validation = HardwareHelperBundleManifestValidation;
using namespace LaunchDaemonManifestChecks;

constexpr std::array<std::string_view, 10> kValidationNames{
    "valid",    "missing",      "notRegularFile",        "oversized",           "malformed",
    "unexpectedTopLevelKeys", "labelMismatch", "bundleProgramMismatch", "machServiceMismatch", "spawnConstraintMismatch",
};

}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(HardwareHelperBundleManifestValidation, kValidationNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(HardwareHelperBundleManifestValidation)

HardwareHelperBundleManifestValidation HardwareHelperBundleManifestValidator::validate(
    std::string_view data, std::string_view expectedLabel, std::string_view expectedBundleProgram,
    std::string_view expectedMachService, std::string_view expectedTeamIdentifier,
    std::string_view expectedSigningIdentifier) {
    platform::PropertyListValue root;
    if (auto failure = readTopLevelDictionary(data, static_cast<std::size_t>(maximumByteCount), root)) {
        return *failure == ReadFailure::oversized ? Validation::oversized : Validation::malformed;
    }
    const auto& top = *root.dictionary();
    if (!hasExactlyKeys(top, {"Label", "BundleProgram", "MachServices", "SpawnConstraint"})) {
        return Validation::unexpectedTopLevelKeys;
    }
    if (!isText(top.find("Label")->second, expectedLabel)) return Validation::labelMismatch;
    if (!isText(top.find("BundleProgram")->second, expectedBundleProgram)) return Validation::bundleProgramMismatch;
    if (!advertisesOnlyMachService(top.find("MachServices")->second, expectedMachService)) {
        return Validation::machServiceMismatch;
    }
    if (!requiresSpawnConstraint(top.find("SpawnConstraint")->second, expectedTeamIdentifier,
                                 expectedSigningIdentifier)) {
        return Validation::spawnConstraintMismatch;
    }
    return Validation::valid;
}

}  // namespace zolvat
