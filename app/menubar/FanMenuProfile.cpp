/*
 * Gives the menu's fan profiles their plain names and localized titles.
 */
#include "app/menubar/FanMenuProfile.hpp"

#include "base/LocalizedStrings.hpp"

namespace zolvat {

namespace {
// In the order of the enumerators.
constexpr std::array<std::string_view, 3> kFanMenuProfileNames{"automatic", "cool", "maximum"};
}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(FanMenuProfile, kFanMenuProfileNames)

std::string title(FanMenuProfile profile) {
    switch (profile) {
        case FanMenuProfile::automatic: return localizedString("Auto");
        case FanMenuProfile::cool: return localizedString("Cool");
        case FanMenuProfile::maximum: return localizedString("Max");
    }
    // Reached only by a value outside the three enumerators.
    return {};
}

}  // namespace zolvat
