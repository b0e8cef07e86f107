#include "app/automation/EnergyProfile.hpp"

namespace zolvat {

std::string_view toString(EnergyProfile profile) {
    switch (profile) {
        case EnergyProfile::quiet: return "quiet";
        case EnergyProfile::balanced: return "balanced";
        case EnergyProfile::sustain: return "sustain";
        case EnergyProfile::performance: return "performance";
    }
    return "balanced";
}

std::optional<EnergyProfile> energyProfileFromString(std::string_view text) {
    for (EnergyProfile profile : kAllEnergyProfiles) {
        if (toString(profile) == text) return profile;
    }
    return std::nullopt;
}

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

void Coding<EnergyProfile>::encode(Encoder& encoder, const EnergyProfile& value) { encoder.encode(toString(value)); }
EnergyProfile Coding<EnergyProfile>::decode(const Decoder& decoder) {
    return decodeRawValue<EnergyProfile>(decoder, "EnergyProfile", energyProfileFromString);
}

}  // namespace zolvat
