/*
 * Gives each signal outcome its text name and its localized sentence. Both depend on the enum
 * value alone, so nothing is kept between calls.
 */
#include "app/sentinel/SentinelSignalOutcome.hpp"

#include <array>
#include <string_view>

#include "base/LocalizedStrings.hpp"

namespace zolvat {

namespace {
// In the same order as the enumerators in the header: rejected comes fifth in both.
constexpr std::array<std::string_view, 5> kOutcomeNames{"noArmedSentinel", "unexpectedSignal", "recorded", "completed",
                                                        "rejected"};
}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(SentinelSignalOutcome, kOutcomeNames)

std::string sentinelSignalOutcomeDialog(SentinelSignalOutcome outcome) {
    switch (outcome) {
        case SentinelSignalOutcome::noArmedSentinel:
            return localizedString("No armed Mission Sentinel is waiting for a signal.");
        case SentinelSignalOutcome::unexpectedSignal:
            return localizedString("The active mission does not expect this signal identifier.");
        case SentinelSignalOutcome::recorded:
            return localizedString("Signal received. The expected completion value has not been reached.");
        case SentinelSignalOutcome::completed: return localizedString("The exact signal completed the mission.");
        // Leaves the switch for the sentence below, which a value outside the enumerators would
        // get too, so every path returns text.
        case SentinelSignalOutcome::rejected: break;
    }
    return localizedString("The signal was rejected safely.");
}

}  // namespace zolvat
