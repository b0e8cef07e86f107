#include "core/helper/HardwareHelperBundleManifestValidator.hpp"

#include <array>
#include <set>

#include "platform/PropertyList.hpp"

namespace zolvat {

namespace {

using Validation = HardwareHelperBundleManifestValidation;
using platform::PropertyListValue;

constexpr std::array<std::string_view, 10> kValidationNames{
    "valid",    "missing",      "notRegularFile",        "oversized",           "malformed",
    "unexpectedTopLevelKeys", "labelMismatch", "bundleProgramMismatch", "machServiceMismatch", "spawnConstraintMismatch",
};

bool hasExactlyKeys(const PropertyListValue::Dictionary& dictionary, std::set<std::string_view> keys) {
    if (dictionary.size() != keys.size()) return false;
    for (const auto& [key, value] : dictionary) {
        if (!keys.contains(key)) return false;
    }
    return true;
}

bool isText(const PropertyListValue& value, std::string_view expected) {
    const std::string* text = value.string();
    return text != nullptr && *text == expected;
}

}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(HardwareHelperBundleManifestValidation, kValidationNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(HardwareHelperBundleManifestValidation)

HardwareHelperBundleManifestValidation HardwareHelperBundleManifestValidator::validate(
    std::string_view data, std::string_view expectedLabel, std::string_view expectedBundleProgram,
    std::string_view expectedMachService, std::string_view expectedTeamIdentifier,
    std::string_view expectedSigningIdentifier) {
    if (data.empty()) return Validation::malformed;
    if (data.size() > static_cast<std::size_t>(maximumByteCount)) return Validation::oversized;
    auto root = platform::parsePropertyList(data);
    if (!root) return Validation::malformed;
    const auto* top = root->dictionary();
    if (top == nullptr) return Validation::malformed;
    if (!hasExactlyKeys(*top, {"Label", "BundleProgram", "MachServices", "SpawnConstraint"})) {
        return Validation::unexpectedTopLevelKeys;
    }
    if (!isText(top->find("Label")->second, expectedLabel)) return Validation::labelMismatch;
    if (!isText(top->find("BundleProgram")->second, expectedBundleProgram)) return Validation::bundleProgramMismatch;

    const auto* services = top->find("MachServices")->second.dictionary();
    if (services == nullptr || !hasExactlyKeys(*services, {expectedMachService})) return Validation::machServiceMismatch;
    const bool* offered = services->begin()->second.boolean();
    if (offered == nullptr || !*offered) return Validation::machServiceMismatch;

    const auto* constraint = top->find("SpawnConstraint")->second.dictionary();
    if (constraint == nullptr || !hasExactlyKeys(*constraint, {"team-identifier", "signing-identifier"})) {
        return Validation::spawnConstraintMismatch;
    }
    if (!isText(constraint->find("team-identifier")->second, expectedTeamIdentifier)) {
        return Validation::spawnConstraintMismatch;
    }
    if (!isText(constraint->find("signing-identifier")->second, expectedSigningIdentifier)) {
        return Validation::spawnConstraintMismatch;
    }
    return Validation::valid;
}

}  // namespace zolvat
