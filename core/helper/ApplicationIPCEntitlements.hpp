#pragma once

// What the running application holds of the entitlements the helper channel needs. They are
// signed into the application's own signature by the build and read back from it, verified, by
// the running process: an application whose signature cannot be read or verified holds none.

#include <optional>
#include <string>
#include <vector>

#include "core/helper/ApplicationIPCEntitlementValidator.hpp"

namespace zolvat {

class JSONValue;
namespace platform {
class CodeIdentityService;
}

struct ApplicationIPCEntitlements {
    static constexpr const char* appSandboxKey = "com.apple.security.app-sandbox";
    static constexpr const char* applicationGroupsKey = "com.apple.security.application-groups";

    std::optional<bool> appSandbox;
    std::optional<std::vector<std::string>> applicationGroups;

    bool operator==(const ApplicationIPCEntitlements&) const = default;

    // From signed entitlements (an object of names and values): each absent when missing or of
    // another type.
    static ApplicationIPCEntitlements fromSigned(const std::optional<JSONValue>& entitlements);
    // This process's own; nothing when its signature cannot be read or verified.
    static std::optional<ApplicationIPCEntitlements> ofThisProcess(const platform::CodeIdentityService& codeIdentity);
};

// The application's check against its suite's group and helper service; entitlements that could
// not be read are `entitlementsUnavailable` without asking the validator.
ApplicationIPCEntitlementValidation validateApplicationIPCEntitlements(
    const std::optional<ApplicationIPCEntitlements>& entitlements);

}  // namespace zolvat
