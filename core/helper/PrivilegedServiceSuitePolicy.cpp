/*
 * Folds the two services' registration statuses into one suite state by running a fixed ladder of
 * tests. The first match decides, so the order of the tests is part of the result.
 */
#include "core/helper/PrivilegedServiceSuitePolicy.hpp"

namespace zolvat {

namespace {
constexpr std::array<std::string_view, 2> kComponentNames{"guardian", "helper"};
constexpr std::array<std::string_view, 6> kSuiteStateNames{
    "notInstalled", "approvalRequired", "enabled", "partialRegistration", "notFound", "unknown",
};
}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(PrivilegedServiceComponent, kComponentNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(PrivilegedServiceComponent)
ZOLVAT_DEFINE_ENUM_TEXT(PrivilegedServiceSuiteState, kSuiteStateNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(PrivilegedServiceSuiteState)

PrivilegedServiceSuiteState PrivilegedServiceSuitePolicy::evaluate(PrivilegedServiceStatus helper,
                                                                   PrivilegedServiceStatus guardian) {
    using Status = PrivilegedServiceStatus;
    auto either = [&](Status status) { return helper == status || guardian == status; };
    if (either(Status::notFound)) {
        // Missing on both sides counts as not installed; missing on one side gives notFound even
        // when the other is enabled.
        return helper == guardian ? PrivilegedServiceSuiteState::notInstalled : PrivilegedServiceSuiteState::notFound;
    }
    if (helper == Status::enabled && guardian == Status::enabled) return PrivilegedServiceSuiteState::enabled;
    // Outranks unknown: requiresApproval beside unknown still gives approvalRequired.
    if (either(Status::requiresApproval)) return PrivilegedServiceSuiteState::approvalRequired;
    if (helper == Status::notRegistered && guardian == Status::notRegistered) {
        return PrivilegedServiceSuiteState::notInstalled;
    }
    if (either(Status::unknown)) return PrivilegedServiceSuiteState::unknown;
    // Only one pair is left here: one service enabled and the other notRegistered.
    return PrivilegedServiceSuiteState::partialRegistration;
}

}  // namespace zolvat
