/*
 * Ties each energy profile to its raw text, which feeds the enum-text and coding macros, and to
 * the localized title and caption shown to the user.
 */
#include "app/automation/EnergyProfile.hpp"

#include "base/LocalizedStrings.hpp"

namespace zolvat {

namespace {
// Kept in the enumerators' order, as position alone ties a text to its profile: index 2 is sustain
// in both.
constexpr std::array<std::string_view, 4> kProfileNames{"quiet", "balanced", "sustain", "performance"};
}

ZOLVAT_DEFINE_ENUM_TEXT(EnergyProfile, kProfileNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(EnergyProfile)

std::string title(EnergyProfile profile) {
    switch (profile) {
        case EnergyProfile::quiet: return localizedString("Quiet");
        case EnergyProfile::balanced: return localizedString("Balanced");
        case EnergyProfile::sustain: return localizedString("Sustain");
        case EnergyProfile::performance: return localizedString("Performance");
    }
    return localizedString("Balanced");
}

std::string caption(EnergyProfile profile) {
    switch (profile) {
        case EnergyProfile::quiet: return localizedString("20% battery floor \u00B7 reduced monitoring");
        case EnergyProfile::balanced: return localizedString("15% battery floor \u00B7 recommended");
        case EnergyProfile::sustain: return localizedString("30% battery floor \u00B7 lightest monitoring");
        case EnergyProfile::performance: return localizedString("10% battery floor \u00B7 faster monitoring");
    }
    // Reached only by a value outside the enumerators, such as a cast 7: it gets no caption, while
    // title falls back to Balanced.
    return {};
}

}  // namespace zolvat
