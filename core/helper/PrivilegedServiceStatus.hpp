#pragma once

#include <optional>
#include <string_view>

#include "base/Coding.hpp"
#include "base/EnumText.hpp"

namespace zolvat {

// Registration status of a service with the platform's service-management facility. The first
// four cases are the platform's status numbers 0 to 3.
enum class PrivilegedServiceStatus { notRegistered, enabled, requiresApproval, notFound, unknown };

// How the two daemons' registrations stand together.
enum class PrivilegedServiceSuiteState { notInstalled, approvalRequired, enabled, partialRegistration, notFound, unknown };

ZOLVAT_DECLARE_ENUM_TEXT(PrivilegedServiceStatus)
ZOLVAT_DECLARE_ENUM_TEXT(PrivilegedServiceSuiteState)

namespace PrivilegedServiceStatusMapping {
// The platform's status numbers 0 to 3; any other number is `unknown`.
PrivilegedServiceStatus fromRaw(long long raw);
}  // namespace PrivilegedServiceStatusMapping

namespace PrivilegedServiceSuitePolicy {
// The first rule that applies: a service not found, both enabled, one awaiting approval, both
// unregistered, one unknown, else a partial registration.
PrivilegedServiceSuiteState suiteState(PrivilegedServiceStatus helper, PrivilegedServiceStatus guardian);
}  // namespace PrivilegedServiceSuitePolicy

ZOLVAT_DECLARE_CODING(PrivilegedServiceStatus)

}  // namespace zolvat
