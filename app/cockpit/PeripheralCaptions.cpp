/*
 * Turns the kind, change and observed value of a peripheral count into localized text. Each
 * function switches over its enum and keeps no state, so the callers get the same wording wherever
 * they show the same evidence. Only the observed state leads to a number; the others are told in
 * words.
 */
#include "app/cockpit/PeripheralCaptions.hpp"

#include "base/LocalizedStrings.hpp"
#include "ui/NumberText.hpp"

namespace zolvat {

std::string peripheralKindTitle(PeripheralKind kind) {
    switch (kind) {
        case PeripheralKind::display: return localizedString("External displays");
        case PeripheralKind::usb: return localizedString("USB services");
        case PeripheralKind::thunderbolt: return localizedString("Thunderbolt services");
        case PeripheralKind::storage: return localizedString("External mounted volumes");
        case PeripheralKind::audio: return localizedString("Audio devices");
        case PeripheralKind::bluetooth: return localizedString("Bluetooth connections");
        case PeripheralKind::network: return localizedString("Active network interface types");
    }
    // A value outside the cases yields an empty title. The switch has no default, so compilers
    // that check enum switches can point out a newly added kind.
    return {};
}

std::string peripheralChangeTitle(PeripheralLifecycleChange change) {
    switch (change) {
        case PeripheralLifecycleChange::attached: return localizedString("Count increased");
        case PeripheralLifecycleChange::detached: return localizedString("Count decreased");
        case PeripheralLifecycleChange::becameAvailable: return localizedString("Observation became available");
        case PeripheralLifecycleChange::becameUnavailable: return localizedString("Observation became unavailable");
    }
    return {};
}

std::string peripheralObservationText(PeripheralObservationState state, std::optional<std::int64_t> count) {
    switch (state) {
        case PeripheralObservationState::observed:
            // Tests whether a count is present, not whether it is above zero: 0 is a real
            // observation and is formatted as a number, while an observed state without a count
            // reads "Unavailable". In an English locale 1234 becomes "1,234".
            return count ? ui::integerText(*count) : localizedString("Unavailable");
        case PeripheralObservationState::permissionRequired: return localizedString("Not collected · consent required");
        case PeripheralObservationState::unsupported: return localizedString("Unsupported");
        // In this and the other states that were not observed, a count passed along is ignored.
        case PeripheralObservationState::unavailable: return localizedString("Unavailable");
    }
    return {};
}

}  // namespace zolvat
