#pragma once

// The application's own quick actions: its app shortcuts as its desktop entry offers them, each
// run by the application itself with the shortcut's defaults when the desktop asks for it by the
// entry's name for it ("KeepAwake"). The answer is what the user is shown: the dialog and the
// snippet beside it.

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/intents/AppIntent.hpp"

namespace zolvat {

class ZolvatController;

struct QuickActionResult {
    std::string title;  // the shortcut's short title
    std::string dialog;
    std::optional<IntentSnippet> snippet;
    bool refused = false;
    // What refused it, in its own words (the intent's reason); empty when nothing did.
    std::string reason;
    // A reading action's answer read anew, for a window that keeps it current while shown; none
    // for an action that changes something, whose answer tells what it did once.
    std::function<std::optional<QuickActionResult>()> readAgain;
    // Whether what an action's answer tells still holds: the mission it started, stopped or left
    // is still the one that runs (or none still runs). None for a reading answer, kept current instead.
    std::function<bool()> stillHolds;
};

namespace QuickActions {

// The desktop entry's action names, in the order of the app shortcuts.
inline constexpr std::array<const char*, 5> actionNames{"KeepAwake", "StopKeepingAwake", "MissionStatus", "SetTimer",
                                                       "SendMissionSignal"};

// Runs the named action's intent and hands `answered` its answer, once: at once, but for an intent
// that answers once the system has (a stop); nothing for a name no quick action has. A parameter
// the shortcut has no default for is asked for, as a refusal, the way the dispatcher asks.
void run(ZolvatController& controller, std::string_view actionName,
         std::function<void(std::optional<QuickActionResult>)> answered);

// The intent of an action whose shortcut has no default for a parameter the person must give, by
// the name a launcher runs it under ("Set Awake Timer"): such an action runs as the launcher's run
// of that intent, which asks for it. None for another action.
std::optional<std::string> intentAskingForParameters(std::string_view actionName);

}  // namespace QuickActions

}  // namespace zolvat
