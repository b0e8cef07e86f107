/*
 * Extracts the sandbox flag and application groups from a process's signed entitlements and judges
 * them against the expected IPC identity. Reading and judging are separate steps, and a failed
 * read travels between them as an empty optional.
 */
#include "core/helper/ApplicationIPCEntitlements.hpp"

#include "base/JSONValue.hpp"
#include "core/helper/PrivilegedServiceIPCIdentity.hpp"
#include "platform/CodeIdentityService.hpp"

namespace zolvat {

namespace {

// All or nothing: one element that is not a string discards the whole list. An empty array still
// yields an empty list, which the validator reports as a group mismatch rather than as
// unavailable.
std::optional<std::vector<std::string>> stringList(const JSONValue& value) {
    if (!value.isArray()) return std::nullopt;
    std::vector<std::string> texts;
    for (const JSONValue& element : value.asArray()) {
        if (!element.isString()) return std::nullopt;
        texts.push_back(element.asString());
    }
    return texts;
}

}  // namespace

ApplicationIPCEntitlements ApplicationIPCEntitlements::fromSigned(const std::optional<JSONValue>& entitlements) {
    ApplicationIPCEntitlements result;
    if (!entitlements || !entitlements->isObject()) return result;
    if (const JSONValue* sandbox = entitlements->find(appSandboxKey); sandbox && sandbox->isBool()) {
        result.appSandbox = sandbox->asBool();
    }
    // A malformed group value becomes an absent list, so validation ends in
    // entitlementsUnavailable.
    if (const JSONValue* groups = entitlements->find(applicationGroupsKey)) result.applicationGroups = stringList(*groups);
    return result;
}

std::optional<ApplicationIPCEntitlements> ApplicationIPCEntitlements::ofThisProcess(
    const platform::CodeIdentityService& codeIdentity) {
    // Exceptions derived from std::exception stop here, so callers see a failed read as an empty
    // result.
    try {
        return fromSigned(codeIdentity.ownCodeSigningInformation().entitlements);
    } catch (const std::exception&) {  // the identity's own refusals and any failure to read
        return std::nullopt;
    }
}

ApplicationIPCEntitlementValidation validateApplicationIPCEntitlements(
    const std::optional<ApplicationIPCEntitlements>& entitlements) {
    if (!entitlements) return ApplicationIPCEntitlementValidation::entitlementsUnavailable;
    return ApplicationIPCEntitlementValidator::validate(entitlements->appSandbox, entitlements->applicationGroups,
                                                        PrivilegedServiceIPCIdentity::applicationGroup,
                                                        PrivilegedServiceIPCIdentity::helperMachService);
}

}  // namespace zolvat
