/*
 * Turns the reason arming was refused into the localized sentence shown to the user. Cases with
 * wording of their own return from the switch; the others leave it and get the general message at
 * the end.
 */
#include "app/sentinel/SentinelArmingError.hpp"

#include <array>
#include <string_view>

#include "base/EnumText.hpp"
#include "base/LocalizedStrings.hpp"

namespace zolvat {

namespace {
// A title "A" and a suggestion "B." give "A. B. No mission was armed.", so the title must come
// without its own full stop.
std::string startRefusalMessage(const MissionStartRefusal& refusal) {
    return localizedFormat("%@. %@ No mission was armed.", {refusal.title(), refusal.recoverySuggestion()});
}
}  // namespace

std::string SentinelArmingError::userMessage() const {
    switch (kind()) {
        case Case::sensitiveActionUnavailable:
            return localizedString("Sleep and shutdown remain locked until a cancellable handoff is available.");
        case Case::sensitiveActionApprovalRequired:
            return localizedString("Separate approval is required for sleep or shutdown. No mission was armed.");
        case Case::systemActionInProgress:
            return localizedString("A system-action handoff is already active. No mission was armed.");
        case Case::notificationPermissionDenied:
            return localizedString("Notifications are disabled. No mission was armed.");
        case Case::sleepAssertionUnavailable: break;
        case Case::descriptorsExhausted:
            return startRefusalMessage(MissionStartRefusal::of(MissionStartRefusal::Case::descriptorsExhausted));
        case Case::startRefusedForSafety:
            // Only the constructor taking a MissionStartRefusal fills startRefusal_, so the kind
            // alone does not prove there is one to dereference.
            if (!startRefusal_) break;
            return startRefusalMessage(*startRefusal_);
    }
    return localizedString("The mission could not be armed safely.");
}

}  // namespace zolvat
