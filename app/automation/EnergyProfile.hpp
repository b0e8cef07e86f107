#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "base/Coding.hpp"

namespace zolvat {

enum class EnergyProfile { quiet, balanced, sustain, performance };
inline constexpr std::array<EnergyProfile, 4> kAllEnergyProfiles{EnergyProfile::quiet, EnergyProfile::balanced,
                                                                 EnergyProfile::sustain, EnergyProfile::performance};
std::string_view toString(EnergyProfile profile);
// Exact match of the raw text, letter case included.
std::optional<EnergyProfile> energyProfileFromString(std::string_view text);
std::string title(EnergyProfile profile);    // "Quiet", ...
std::string caption(EnergyProfile profile);  // "20% battery floor · reduced monitoring", ...

ZOLVAT_DECLARE_CODING(EnergyProfile)

}  // namespace zolvat
