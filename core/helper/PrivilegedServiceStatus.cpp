#include "core/helper/PrivilegedServiceStatus.hpp"

namespace zolvat {

namespace {
constexpr RawValueName<PrivilegedServiceStatus> kStatusNames[] = {
    {PrivilegedServiceStatus::notRegistered, "notRegistered"},
    {PrivilegedServiceStatus::enabled, "enabled"},
    {PrivilegedServiceStatus::requiresApproval, "requiresApproval"},
    {PrivilegedServiceStatus::notFound, "notFound"},
    {PrivilegedServiceStatus::unknown, "unknown"},
};
}  // namespace

std::string_view toString(PrivilegedServiceStatus status) { return rawValueText(kStatusNames, status); }
template <>
std::optional<PrivilegedServiceStatus> fromString<PrivilegedServiceStatus>(std::string_view text) {
    return rawValueFrom(kStatusNames, text);
}

ZOLVAT_DEFINE_RAW_VALUE_CODING(PrivilegedServiceStatus)

}  // namespace zolvat
