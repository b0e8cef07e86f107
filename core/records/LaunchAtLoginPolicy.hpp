#pragma once

#include "core/helper/PrivilegedServiceStatus.hpp"

namespace zolvat {

enum class LaunchAtLoginPresentation { disabled, enabled, approvalRequired, unavailable };

// The login item is registered, so the switch shows as on, also while approval is pending.
bool isRegistered(LaunchAtLoginPresentation presentation);

namespace LaunchAtLoginPolicy {

LaunchAtLoginPresentation presentation(PrivilegedServiceStatus status);

}  // namespace LaunchAtLoginPolicy
}  // namespace zolvat
