#pragma once

// What other programs of the same user may ask of the running application: the intents it can
// perform, one intent performed, and to show itself. The application answers; the platform
// carries the requests (platform/linux/ApplicationBusService) and checks who sent them.

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace zolvat::platform {

struct IntentParameterDescription {
    std::string name;   // as a caller names it: "durationMinutes"
    std::string title;  // as the user is asked for it: "Duration in Minutes"
    std::string type;   // "integer", "text" or "entity"
    bool required = false;
    // The identifiers an entity parameter accepts, as its query offers them; empty otherwise.
    std::vector<std::string> options;
    bool operator==(const IntentParameterDescription&) const = default;
};

struct IntentDescription {
    std::string name;  // the intent's title: "Start Zolvat Mission"
    std::vector<IntentParameterDescription> parameters;
    bool operator==(const IntentDescription&) const = default;
};

struct IntentAnswer {
    // The intent declined, or the request never reached it; `dialog` says why.
    bool refused = false;
    std::string dialog;
    // The intent's result value as a JSON document; "null" for an intent without one.
    std::string valueJSON = "null";
};

// Parameters by name, as text; the handler converts them to the intent's types.
using IntentArguments = std::map<std::string, std::string, std::less<>>;

// Main thread only.
class ApplicationRequestHandler {
public:
    virtual ~ApplicationRequestHandler() = default;
    virtual std::vector<IntentDescription> intents() const = 0;
    // `answer` runs exactly once on the main thread, possibly after this returns.
    virtual void runIntent(const std::string& name, const IntentArguments& arguments,
                           std::function<void(IntentAnswer)> answer) = 0;
    // Another start of the application asks this one to come forward.
    virtual void activate() = 0;
};

}  // namespace zolvat::platform
