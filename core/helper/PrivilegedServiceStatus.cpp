#include "core/helper/PrivilegedServiceStatus.hpp"

namespace zolvat {

namespace {
constexpr std::array<std::string_view, 5> kStatusNames{
    "notRegistered", "enabled", "requiresApproval", "notFound", "unknown",
};
constexpr std::array<std::string_view, 6> kSuiteStateNames{
    "notInstalled", "approvalRequired", "enabled", "partialRegistration", "notFound", "unknown",
};
}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(PrivilegedServiceStatus, kStatusNames)
ZOLVAT_DEFINE_ENUM_TEXT(PrivilegedServiceSuiteState, kSuiteStateNames)

PrivilegedServiceStatus PrivilegedServiceStatusMapping::fromRaw(long long raw) {
    switch (raw) {
        case 0: return PrivilegedServiceStatus::notRegistered;
        case 1: return PrivilegedServiceStatus::enabled;
        case 2: return PrivilegedServiceStatus::requiresApproval;
        case 3: return PrivilegedServiceStatus::notFound;
        default: return PrivilegedServiceStatus::unknown;
    }
}

PrivilegedServiceSuiteState PrivilegedServiceSuitePolicy::suiteState(PrivilegedServiceStatus helper,
                                                                     PrivilegedServiceStatus guardian) {
    using Status = PrivilegedServiceStatus;
    using State = PrivilegedServiceSuiteState;
    auto either = [&](Status status) { return helper == status || guardian == status; };
    if (either(Status::notFound)) {
        return helper == Status::notFound && guardian == Status::notFound ? State::notInstalled : State::notFound;
    }
    if (helper == Status::enabled && guardian == Status::enabled) return State::enabled;
    if (either(Status::requiresApproval)) return State::approvalRequired;
    if (helper == Status::notRegistered && guardian == Status::notRegistered) return State::notInstalled;
    if (either(Status::unknown)) return State::unknown;
    return State::partialRegistration;
}

ZOLVAT_DEFINE_RAW_TEXT_CODING(PrivilegedServiceStatus)

}  // namespace zolvat
