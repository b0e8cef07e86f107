#include "core/helper/PrivilegedServiceStatus.hpp"

namespace zolvat {

namespace {
constexpr std::array<std::string_view, 5> kStatusNames{
    "notRegistered", "enabled", "requiresApproval", "notFound", "unknown",
};
}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(PrivilegedServiceStatus, kStatusNames)

ZOLVAT_DEFINE_RAW_TEXT_CODING(PrivilegedServiceStatus)

}  // namespace zolvat
