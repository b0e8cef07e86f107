#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "base/Coding.hpp"
#include "base/EnumText.hpp"

namespace zolvat {

enum class EnergyProfile { quiet, balanced, sustain, performance };
inline constexpr std::array<EnergyProfile, 4> kAllEnergyProfiles{EnergyProfile::quiet, EnergyProfile::balanced,
                                                                 EnergyProfile::sustain, EnergyProfile::performance};
// Raw texts "quiet", "balanced", ...; matched exactly, letter case included.
ZOLVAT_DECLARE_ENUM_TEXT(EnergyProfile)
std::string title(EnergyProfile profile);    // "Quiet", ...
std::string caption(EnergyProfile profile);  // "20% battery floor · reduced monitoring", ...

ZOLVAT_DECLARE_CODING(EnergyProfile)

}  // namespace zolvat
