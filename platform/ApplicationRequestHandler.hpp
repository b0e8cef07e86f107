#pragma once

// What other programs of the same user may ask of the running application: the intents it can
// perform, one intent performed, and to show itself. The application answers; the platform
// carries the requests (platform/linux/ApplicationBusService) and checks who sent them.

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace zolvat::platform {

// One property of an entity, under its member name in the entity's JSON value.
struct EntityPropertyDescription {
    std::string name;   // "leaseExpiresAt"
    std::string title;  // "Lease Expires At"
    std::string type;   // "text", "date" (ISO 8601 text), "integer" or "number"
    std::string unit;   // "seconds", "percent"; empty when the value has none
    bool optional = false;  // null when absent
    bool operator==(const EntityPropertyDescription&) const = default;
};

// An entity type an intent takes or answers with: what each of its values holds.
struct EntityDescription {
    std::string name;            // the type's display name: "Mission"
    std::string identifierType;  // "UUID" or "text", under "id" in the value
    std::vector<EntityPropertyDescription> properties;
    bool operator==(const EntityDescription&) const = default;
};

struct IntentParameterDescription {
    std::string name;   // as a caller names it: "durationMinutes"
    std::string title;  // as the user is asked for it: "Duration in Minutes"
    std::string type;   // "integer", "text" or "entity"
    bool required = false;
    // The identifiers an entity parameter accepts, as its query offers them; empty otherwise.
    std::vector<std::string> options;
    // The entity type of an entity parameter; empty otherwise.
    std::string entity;
    bool operator==(const IntentParameterDescription&) const = default;
};

struct IntentDescription {
    std::string name;  // the intent's title: "Start Zolvat Mission"
    std::vector<IntentParameterDescription> parameters;
    // The type of the intent's value: "integer", "number", "text" or "entity"; empty for an
    // intent without one.
    std::string resultType;
    bool resultIsList = false;
    // The entity type of an entity value; empty otherwise.
    std::string resultEntity;
    // Each entity type the parameters or the value name, once.
    std::vector<EntityDescription> entities;
    // What the intent does, where its title alone would mislead; empty for most.
    std::string description;
    bool operator==(const IntentDescription&) const = default;
};

struct IntentAnswer {
    // The intent declined, or the request never reached it; `dialog` says why.
    bool refused = false;
    std::string dialog;
    // The intent's result value as a JSON document; "null" for an intent without one.
    std::string valueJSON = "null";
    // The fields of the snippet the intent shows beside its dialog, as a JSON object; "null" for
    // an answer without one.
    std::string snippetJSON = "null";
    // Why a refused intent was refused, in the words of what refused it, for a caller that shows
    // more than the dialog (a script's output); empty when the dialog says it all.
    std::string reason = {};
};

// Parameters by name, as text; the handler converts them to the intent's types.
using IntentArguments = std::map<std::string, std::string, std::less<>>;

// What a request to run an intent may carry: the doors to the handler refuse more before copying
// any of it, so that no caller can make the application hold a large text.
namespace IntentRequestBounds {
inline constexpr std::size_t maximumNameBytes = 256;
inline constexpr std::size_t maximumArguments = 32;
inline constexpr std::size_t maximumValueBytes = 4096;
// A refused text is named in a refusal by at most this many characters.
inline constexpr std::size_t echoedCharacters = 40;
}  // namespace IntentRequestBounds

// Main thread only.
class ApplicationRequestHandler {
public:
    virtual ~ApplicationRequestHandler() = default;
    virtual std::vector<IntentDescription> intents() const = 0;
    // `answer` runs exactly once on the main thread, possibly after this returns.
    virtual void runIntent(const std::string& name, const IntentArguments& arguments,
                           std::function<void(IntentAnswer)> answer) = 0;
    // The same for a launcher's quick action, where nobody reads a terminal: a required parameter
    // left out is asked of the person, and the answer is shown to them before it is returned.
    virtual void runIntentFromLauncher(const std::string& name, const IntentArguments& arguments,
                                       std::function<void(IntentAnswer)> answer) = 0;
    // Another start of the application asks this one to come forward.
    virtual void activate() = 0;
    // One of the application's own quick actions, by the name its desktop entry gives it
    // ("KeepAwake"); an unknown name does nothing.
    virtual void activateAction(const std::string& name) = 0;
};

}  // namespace zolvat::platform
