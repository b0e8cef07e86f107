/*
 * Gives the registration status enum its texts and maps the platform's raw numbers to its cases,
 * falling back to a catch-all.
 */
#include "core/helper/PrivilegedServiceStatus.hpp"

namespace zolvat {

namespace {
constexpr std::array<std::string_view, 5> kServiceStatusNames{
    "notRegistered", "enabled", "requiresApproval", "notFound", "unknown",
};
}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(PrivilegedServiceStatus, kServiceStatusNames)

PrivilegedServiceStatus PrivilegedServiceStatusMapping::fromRaw(long long raw) {
    // A switch rather than a cast keeps stray numbers inside the enum: -1 and 7 both give unknown.
    switch (raw) {
        case 0: return PrivilegedServiceStatus::notRegistered;
        case 1: return PrivilegedServiceStatus::enabled;
        case 2: return PrivilegedServiceStatus::requiresApproval;
        case 3: return PrivilegedServiceStatus::notFound;
        default: return PrivilegedServiceStatus::unknown;
    }
}

ZOLVAT_DEFINE_RAW_TEXT_CODING(PrivilegedServiceStatus)

}  // namespace zolvat
