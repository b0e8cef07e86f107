#pragma once

// The intents as other programs of the user reach them: each listed by its title with its
// parameters, and performed by title with its parameters given as text. A parameter is converted
// to the intent's own type and then left to the intent: whatever the intent checks, it checks
// here too, and a required parameter that is missing is refused with the request the user would
// have been asked.

#include "app/intents/IntentParameterAsking.hpp"
#include "platform/ApplicationRequestHandler.hpp"

namespace zolvat {

class ZolvatController;

class IntentDispatcher {
public:
    explicit IntentDispatcher(ZolvatController& controller) : controller_(controller) {}

    std::vector<platform::IntentDescription> intents() const;
    // `answer` runs once on the main thread: at once, or when the intent finishes.
    void runIntent(const std::string& name, const platform::IntentArguments& arguments,
                   std::function<void(platform::IntentAnswer)> answer);

    // The request for a parameter the intent cannot run without.
    static std::string parameterRequest(const std::string& title);
    // The required parameters of the intent named `name` that `arguments` leaves out, in the
    // intent's order, as the person is asked for them; none for an intent of another name.
    std::vector<IntentParameterRequest> missingParameters(const std::string& name,
                                                          const platform::IntentArguments& arguments) const;

private:
    ZolvatController& controller_;
};

}  // namespace zolvat
