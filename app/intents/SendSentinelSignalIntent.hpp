#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/intents/AppIntent.hpp"

namespace zolvat {

class ZolvatController;

// Tells the armed Mission Sentinel that something happened: hands the signal to the controller,
// which matches it against the plan, records it and may end the mission, and answers with the
// controller's verdict. It starts no service and adds no check of its own.
struct SendSentinelSignalIntent {
    static constexpr const char* kTitle = "Send Mission Signal";
    static constexpr const char* kSignalIdentifierTitle = "Signal Identifier";
    static constexpr const char* kSignalValueTitle = "Signal Value";

    // No defaults: the system asks for both before the intent runs.
    std::optional<std::string> signalIdentifier;
    std::optional<std::string> signalValue;

    std::vector<std::string> missingParameters() const;
    IntentResult perform(ZolvatController& controller) const;
};

}  // namespace zolvat
