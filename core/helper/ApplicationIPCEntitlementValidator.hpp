#pragma once

// Whether the application's own entitlements let it talk to the hardware helper over privileged
// IPC: no sandbox, exactly the expected application group, and a helper service inside it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Coding.hpp"
#include "base/EnumText.hpp"

namespace zolvat {

// Raw texts are the case names, except `appSandboxIncompatible`, stored as "appSandboxMissing".
enum class ApplicationIPCEntitlementValidation {
    valid,
    entitlementsUnavailable,
    appSandboxIncompatible,
    applicationGroupMismatch,
    helperMachServiceMismatch,
};

ZOLVAT_DECLARE_ENUM_TEXT(ApplicationIPCEntitlementValidation)
ZOLVAT_DECLARE_CODING(ApplicationIPCEntitlementValidation)

namespace ApplicationIPCEntitlementValidator {

// The first failed check decides; an absent group list means the entitlements could not be read.
ApplicationIPCEntitlementValidation validate(std::optional<bool> appSandboxEnabled,
                                             const std::optional<std::vector<std::string>>& applicationGroups,
                                             std::string_view expectedApplicationGroup,
                                             std::string_view helperMachService);

}  // namespace ApplicationIPCEntitlementValidator

}  // namespace zolvat
