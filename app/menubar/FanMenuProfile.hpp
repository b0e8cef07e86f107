#pragma once

#include <array>
#include <string>

#include "base/EnumText.hpp"

namespace zolvat {

// The fan profiles the menu presents; shown locked on automatic in this build.
enum class FanMenuProfile { automatic, cool, maximum };
inline constexpr std::array<FanMenuProfile, 3> kAllFanMenuProfiles{FanMenuProfile::automatic, FanMenuProfile::cool,
                                                                   FanMenuProfile::maximum};
// "automatic", "cool", "maximum"; nothing else is read.
ZOLVAT_DECLARE_ENUM_TEXT(FanMenuProfile)
// "Auto", "Cool", "Max".
std::string title(FanMenuProfile profile);

}  // namespace zolvat
