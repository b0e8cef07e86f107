/*
 * Judges the raw bytes of a launchd property list against values the caller expects. The bytes are
 * parsed into a dictionary under a size limit, then the set of top-level keys is compared, and
 * after that the values are examined in a fixed order. The first rule that fails decides the
 * result, so a manifest with several faults reports the earliest one.
 */
#include "core/fan/FanGuardianBundleManifestValidator.hpp"

#include <array>

#include "core/helper/LaunchDaemonManifestChecks.hpp"

namespace zolvat {

namespace {

using GuardianManifestValidation = FanGuardianBundleManifestValidation;
using namespace LaunchDaemonManifestChecks;

// Listed in the same order as the enum's cases; keep the two in step when a case is added.
constexpr std::array<std::string_view, 8> kGuardianManifestValidationNames{
    "valid",           "oversized",           "malformed",
    "unexpectedTopLevelKeys", "identityMismatch", "machServiceMismatch",
    "spawnConstraintMismatch", "restartPolicyMismatch",
};

// launchd relaunches the guardian after every exit except a successful one.
bool relaunchesUnlessCleanExit(const platform::PropertyListValue& value) {
    const auto* keepAlive = value.dictionary();
    // launchd also accepts a plain boolean for KeepAlive, but that is no dictionary and is refused
    // here, even when true. The key check also guarantees that begin() below is the SuccessfulExit
    // entry.
    if (keepAlive == nullptr || !hasExactlyKeys(*keepAlive, {"SuccessfulExit"})) return false;
    const bool* successfulExit = keepAlive->begin()->second.boolean();
    return successfulExit != nullptr && !*successfulExit;
}

}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(FanGuardianBundleManifestValidation, kGuardianManifestValidationNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(FanGuardianBundleManifestValidation)

FanGuardianBundleManifestValidation FanGuardianBundleManifestValidator::validate(
    std::string_view data, std::string_view expectedLabel, std::string_view expectedBundleProgram,
    std::string_view expectedMachServiceName, std::string_view expectedTeamIdentifier,
    std::string_view expectedSigningIdentifier) {
    platform::PropertyListValue root;
    if (auto failure = readTopLevelDictionary(data, static_cast<std::size_t>(maximumManifestBytes), root)) {
        // Read failures other than excess size all become malformed.
        return *failure == ReadFailure::oversized ? GuardianManifestValidation::oversized : GuardianManifestValidation::malformed;
    }
    const auto& top = *root.dictionary();
    // Must stay ahead of the lookups below: they dereference find() without comparing it with
    // end(), which holds because all five keys are known to be present. An additional key such as
    // RunAtLoad is refused too.
    if (!hasExactlyKeys(top, {"Label", "BundleProgram", "MachServices", "SpawnConstraint", "KeepAlive"})) {
        return GuardianManifestValidation::unexpectedTopLevelKeys;
    }
    if (!isText(top.find("Label")->second, expectedLabel) ||
        !isText(top.find("BundleProgram")->second, expectedBundleProgram)) {
        return GuardianManifestValidation::identityMismatch;
    }
    if (!advertisesOnlyMachService(top.find("MachServices")->second, expectedMachServiceName)) {
        return GuardianManifestValidation::machServiceMismatch;
    }
    if (!requiresSpawnConstraint(top.find("SpawnConstraint")->second, expectedTeamIdentifier,
                                 expectedSigningIdentifier)) {
        return GuardianManifestValidation::spawnConstraintMismatch;
    }
    if (!relaunchesUnlessCleanExit(top.find("KeepAlive")->second)) return GuardianManifestValidation::restartPolicyMismatch;
    return GuardianManifestValidation::valid;
}

}  // namespace zolvat
