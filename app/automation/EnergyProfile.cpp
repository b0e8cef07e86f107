#include "app/automation/EnergyProfile.hpp"

namespace zolvat {

namespace {
constexpr std::array<std::string_view, 4> kProfileNames{"quiet", "balanced", "sustain", "performance"};
}

ZOLVAT_DEFINE_ENUM_TEXT(EnergyProfile, kProfileNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(EnergyProfile)

std::string title(EnergyProfile profile) {
    switch (profile) {
        case EnergyProfile::quiet: return "Quiet";
        case EnergyProfile::balanced: return "Balanced";
        case EnergyProfile::sustain: return "Sustain";
        case EnergyProfile::performance: return "Performance";
    }
    return "Balanced";
}

std::string caption(EnergyProfile profile) {
    switch (profile) {
        case EnergyProfile::quiet: return "20% battery floor \u00B7 reduced monitoring";
        case EnergyProfile::balanced: return "15% battery floor \u00B7 recommended";
        case EnergyProfile::sustain: return "30% battery floor \u00B7 lightest monitoring";
        case EnergyProfile::performance: return "10% battery floor \u00B7 faster monitoring";
    }
    return {};
}

}  // namespace zolvat
