#pragma once

// The two launchd daemons' registration folded into one suite state, and the order in which they
// are installed and removed.

#include <array>

#include "base/Coding.hpp"
#include "base/EnumText.hpp"
#include "core/helper/PrivilegedServiceStatus.hpp"

namespace zolvat {

enum class PrivilegedServiceComponent { guardian, helper };
ZOLVAT_DECLARE_ENUM_TEXT(PrivilegedServiceComponent)
ZOLVAT_DECLARE_CODING(PrivilegedServiceComponent)

enum class PrivilegedServiceSuiteState { notInstalled, approvalRequired, enabled, partialRegistration, notFound, unknown };
ZOLVAT_DECLARE_ENUM_TEXT(PrivilegedServiceSuiteState)
ZOLVAT_DECLARE_CODING(PrivilegedServiceSuiteState)

namespace PrivilegedServiceSuitePolicy {

// The guardian goes first so the helper never runs without it, and leaves last.
inline constexpr std::array<PrivilegedServiceComponent, 2> installationOrder{PrivilegedServiceComponent::guardian,
                                                                             PrivilegedServiceComponent::helper};
inline constexpr std::array<PrivilegedServiceComponent, 2> removalOrder{PrivilegedServiceComponent::helper,
                                                                        PrivilegedServiceComponent::guardian};

PrivilegedServiceSuiteState evaluate(PrivilegedServiceStatus helper, PrivilegedServiceStatus guardian);

}  // namespace PrivilegedServiceSuitePolicy

}  // namespace zolvat
