#pragma once

// The shapes the intents and their entities share. An intent is a value holding its parameters,
// with a `perform` that runs on the main thread against the application's one controller and
// answers with a dialog, an optional snippet view and, for some, a value a shortcut passes on.
// Intents never throw: a refusal is a normal answer, marked so that callers outside the
// application (a script, a launcher) can tell it from a success.

#include <optional>
#include <string>
#include <vector>

#include "app/intents/IntentSnippet.hpp"

namespace zolvat {

// How an entity is shown in a list or a parameter: a title and an optional subtitle.
struct DisplayRepresentation {
    std::string title;
    std::optional<std::string> subtitle;
    bool operator==(const DisplayRepresentation&) const = default;
};

// What an entity holds, as the framework shows it: each property's member name, its title (a
// localizable key) and its type. The entity's JSON value carries the identifier under "id" and
// each property under its name.
enum class EntityValueType { text, date, integer, number };

struct EntityProperty {
    const char* name;
    const char* title;
    EntityValueType type;
    const char* unit = nullptr;  // "seconds", "percent"; none when the value has no unit
    bool optional = false;
};

struct EntityType {
    const char* displayName;     // a localizable key
    const char* identifierType;  // "UUID" or "text"
    std::vector<EntityProperty> properties;
};

struct IntentResult {
    std::string dialog;
    std::optional<IntentSnippet> snippet;
    // The intent declined to do what it was asked; the dialog says why.
    bool refused = false;
    // What refused it, in its own words, for a caller that shows more than the dialog; the
    // dialog stays the intent's own.
    std::string reason = {};
};

template <class Value>
struct IntentValueResult {
    Value value;
    std::string dialog;
    std::optional<IntentSnippet> snippet;
    bool refused = false;
};

}  // namespace zolvat
