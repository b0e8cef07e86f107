#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/intents/IntentParameters.hpp"

namespace zolvat {

// A parameter an intent cannot run without, as the person is asked for it.
struct IntentParameterRequest {
    std::string intentTitle;    // "Set Awake Timer"
    std::string parameterName;  // as a caller names it: "minutes"
    std::string title;          // "Minutes"
    std::string request;        // the intent's own request: "Please provide a value for Minutes."
    std::string kind;           // its type and range: "Whole number, 1 to 1440"
    // The identifiers an entity parameter accepts; empty otherwise.
    std::vector<std::string> options;
    // The numbers an integer parameter accepts; none for other types.
    std::optional<WholeNumberRange> wholeNumbers = std::nullopt;
    bool operator==(const IntentParameterRequest&) const = default;
};

// Asks the person for a missing parameter of an intent run from a launcher.
class IntentParameterAsking {
public:
    virtual ~IntentParameterAsking() = default;
    // `answer` runs once on the main thread: the value given, or nothing when the person cancelled
    // or cannot be asked.
    virtual void ask(const IntentParameterRequest& request, std::function<void(std::optional<std::string>)> answer) = 0;
};

// Where nobody can be asked (no display): every request is cancelled.
class UnaskedIntentParameters final : public IntentParameterAsking {
public:
    void ask(const IntentParameterRequest&, std::function<void(std::optional<std::string>)> answer) override {
        answer(std::nullopt);
    }
};

}  // namespace zolvat
