#pragma once

#include <optional>
#include <string_view>

#include "base/Coding.hpp"
#include "base/EnumText.hpp"

namespace zolvat {

// Registration status of a service with the platform's service-management facility. The first
// four cases are the platform's status numbers 0 to 3.
enum class PrivilegedServiceStatus { notRegistered, enabled, requiresApproval, notFound, unknown };

ZOLVAT_DECLARE_ENUM_TEXT(PrivilegedServiceStatus)

namespace PrivilegedServiceStatusMapping {
// The platform's status numbers 0 to 3; any other number is `unknown`.
PrivilegedServiceStatus fromRaw(long long raw);
}  // namespace PrivilegedServiceStatusMapping

ZOLVAT_DECLARE_CODING(PrivilegedServiceStatus)

}  // namespace zolvat
