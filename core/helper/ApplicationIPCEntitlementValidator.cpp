/*
 * Decides from already extracted entitlement values whether the application may use the helper,
 * returning the first mismatch in a fixed order.
 */
#include "core/helper/ApplicationIPCEntitlementValidator.hpp"

namespace zolvat {

namespace {

constexpr std::array<std::string_view, 5> kEntitlementValidationNames{
    "valid", "entitlementsUnavailable", "appSandboxMissing", "applicationGroupMismatch", "helperMachServiceMismatch",
};

}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(ApplicationIPCEntitlementValidation, kEntitlementValidationNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(ApplicationIPCEntitlementValidation)

ApplicationIPCEntitlementValidation ApplicationIPCEntitlementValidator::validate(
    std::optional<bool> appSandboxEnabled, const std::optional<std::vector<std::string>>& applicationGroups,
    std::string_view expectedApplicationGroup, std::string_view helperMachService) {
    using V = ApplicationIPCEntitlementValidation;
    // Tested before the sandbox flag, so a sandboxed application without a group list is reported
    // as unavailable.
    if (!applicationGroups) return V::entitlementsUnavailable;
    if (appSandboxEnabled.value_or(false)) return V::appSandboxIncompatible;
    // The size test also protects front() on an empty list. Listing the expected group twice is
    // refused as well.
    if (applicationGroups->size() != 1 || applicationGroups->front() != expectedApplicationGroup) {
        return V::applicationGroupMismatch;
    }
    // An empty group would reduce the prefix below to a lone ".".
    if (expectedApplicationGroup.empty()) return V::helperMachServiceMismatch;
    // The dot stops a longer name from matching: for group "a.b", "a.b.helper" passes but
    // "a.bc.helper" does not.
    std::string prefix = std::string(expectedApplicationGroup) + ".";
    // Something must follow the group's prefix: the group itself is no service.
    if (!helperMachService.starts_with(prefix) || helperMachService.size() <= prefix.size()) {
        return V::helperMachServiceMismatch;
    }
    return V::valid;
}

}  // namespace zolvat
