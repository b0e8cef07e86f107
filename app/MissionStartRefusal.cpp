/*
 * Turns a refused mission start into the two texts a person reads: a short title naming the cause,
 * and a suggestion for getting past it. Both are chosen by a switch on `kind`, and the suggestion
 * also works in the payload that goes with that kind: battery numbers, the pending action or the
 * sentinel's mission name. Neither method changes the refusal, and the wording goes through the
 * localization lookup on each call, so the texts can be asked for in any order.
 */
#include "app/MissionStartRefusal.hpp"

#include "base/LocalizedStrings.hpp"

namespace zolvat {

std::string MissionStartRefusal::title() const {
    // Without a default label a compiler can warn when a new Case has no title here; the empty
    // string after the switch answers only a value outside the enum.
    switch (kind) {
        case Case::batteryFloor: return localizedString("Battery is at the safety floor");
        case Case::pendingSystemAction: return localizedString("A system action is still pending");
        case Case::invalidDuration: return localizedString("That duration is out of range");
        case Case::thermalCritical: return localizedString("The Mac is thermally critical");
        case Case::missionAlreadyActive: return localizedString("A mission is already running");
        case Case::runtimeUnavailable: return localizedString("The mission could not be recorded");
        case Case::sleepAssertionUnavailable: return localizedString("macOS refused the sleep assertion");
        case Case::descriptorsExhausted: return localizedString("Zolvat has no file descriptors left");
        case Case::sentinelArmed: return localizedString("A Mission Sentinel holds the running mission");
    }
    return {};
}

std::string MissionStartRefusal::recoverySuggestion() const {
    switch (kind) {
        case Case::batteryFloor: {
            std::string text = localizedString(
                "The battery is at %lld% and the safety floor is %lld%. Connect the power adapter, or lower the floor "
                "in Energy.");
            // Each pass fills the first placeholder still left, so the order here must match the
            // sentence, in translations too: level first, floor second. With level 12 and
            // threshold 15 the text reads "at 12% and the safety floor is 15%"; the percent sign
            // after each placeholder stays, since only the four characters of "%lld" are replaced.
            // A text with fewer placeholders is left as it is.
            for (int number : {level, thresholdPercent}) {
                auto position = text.find("%lld");
                if (position != std::string::npos) text.replace(position, 4, std::to_string(number));
            }
            return text;
        }
        case Case::pendingSystemAction: {
            // Until the request is sent the countdown card's Cancel takes the action back; after,
            // a sleep has no prompt to answer and a shutdown's prompt is where it is answered.
            const bool countingDown = pendingAction.stage == PendingSystemActionStage::countingDown;
            // Sleep needs its own pair of texts, because once it has been requested the only
            // advice left is to start again after waking.
            if (pendingAction.action == SentinelAction::sleepSystem) {
                return countingDown ? localizedString("Zolvat is putting the Mac to sleep for the finished sentinel. To "
                                                      "keep it awake, choose Cancel system action on the countdown "
                                                      "card, or start the mission again once the Mac is awake.")
                                    : localizedString("Zolvat has asked the Mac to sleep for the finished sentinel. "
                                                      "Start the mission again once the Mac is awake.");
            }
            if (countingDown) {
                return localizedString("Zolvat is shutting down the Mac for the finished sentinel. To keep it running, "
                                       "choose Cancel system action on the countdown card, then start the mission "
                                       "again.");
            }
            // Reached for an action other than sleep whose countdown is over, so the card's Cancel
            // is no longer offered as the way out.
            return localizedString("Answer the pending shutdown or restart prompt, then start the mission again.");
        }
        // The upper bound repeats MissionFlow::kMaximumMissionDuration in words; a change to that
        // constant needs a change to this text as well.
        case Case::invalidDuration: return localizedString("Choose a duration between 1 minute and 24 hours.");
        case Case::thermalCritical:
            return localizedString(
                "Zolvat will not hold the Mac awake while thermal pressure is critical. Wait for it to cool, or turn "
                "off thermal protection in Energy.");
        case Case::missionAlreadyActive: return localizedString("End the current mission before starting another one.");
        case Case::runtimeUnavailable:
            return localizedString(
                "The mission store rejected the request and nothing was started. Check the Reports section for "
                "details.");
        case Case::sleepAssertionUnavailable:
            return localizedString(
                "macOS would not grant the power assertion, so the mission was rolled back. Try again; if it keeps "
                "failing, restart the Mac.");
        case Case::descriptorsExhausted:
            return localizedString(
                "Zolvat is at its limit of open files and could not open the keep-awake lock, so the mission was "
                "rolled back. Quit and reopen Zolvat, or raise its open-file limit.");
        case Case::sentinelArmed:
            // The mission's name takes the place of %@, so a translation has to keep that
            // placeholder.
            return localizedFormat(
                "The sentinel of %@ ends that mission itself once its work is done. To start another, end the "
                "sentinel first with End mission in the menu bar or the cockpit, or with Stop Zolvat Mission.",
                {sentinelMissionName});
    }
    return {};
}

}  // namespace zolvat
