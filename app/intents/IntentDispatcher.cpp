/*
 * Describes the application's intents, tells which parameters a call still lacks, and runs an
 * intent by name. One static table drives all three: a row holds the title, the parameters, the
 * shape of the result and a function that builds and performs the intent. A run finds its row by
 * localized title, decodes the arguments against the row's parameters and calls that function,
 * which replies through the caller's callback. Refusals travel the same way as results, as an
 * IntentAnswer marked refused, so a caller handles one shape.
 */
#include "app/intents/IntentDispatcher.hpp"

#include <algorithm>
#include <map>
#include <type_traits>
#include <utility>
#include <variant>

#include "app/MissionFlow.hpp"
#include "app/intents/MissionActionIntents.hpp"
#include "app/intents/QueryIntents.hpp"
#include "app/intents/RuleIntents.hpp"
#include "app/intents/SendSentinelSignalIntent.hpp"
#include "base/JSONValue.hpp"
#include "base/LocalizedStrings.hpp"
#include "core/intents/IntentParameters.hpp"

namespace zolvat {

namespace {

using platform::IntentAnswer;
using Answer = std::function<void(IntentAnswer)>;

using ParameterType = IntentParameterType;
using Parameter = IntentParameter;
using Values = IntentParameterValues;

// The type of an intent's value as a caller reads it in the answer's JSON.
struct ValueShape {
    const char* type = "";  // none
    bool isList = false;
    // Kept by address: intents() tells entity types apart by pointer, so entityType() must return
    // the same object at each call.
    const EntityType* entity = nullptr;
};

// Chosen at compile time from the C++ type. Whatever is not a number, a text or an entity is taken
// for a container and described by its element, so a vector of ReceiptEntity becomes "entity" with
// isList set. A type that fits none of these and has no value_type does not compile.
template <class Value>
ValueShape shapeOf() {
    if constexpr (std::is_same_v<Value, int>) {
        return {"integer"};
    } else if constexpr (std::is_same_v<Value, double>) {
        return {"number"};
    } else if constexpr (std::is_same_v<Value, std::string>) {
        return {"text"};
    } else if constexpr (requires { Value::entityType(); }) {
        return {"entity", false, &Value::entityType()};
    } else {
        ValueShape element = shapeOf<typename Value::value_type>();
        element.isList = true;
        return element;
    }
}

// Read from the intent's own result type, so the list cannot say otherwise than the answer.
template <class Intent>
ValueShape resultShapeOf() {
    // Asks the compiler whether perform(controller) returns something with a `value`; the call is
    // never made. An intent that answers with a plain IntentResult, or only through a callback,
    // gets the empty shape.
    if constexpr (requires(const Intent& intent, ZolvatController& controller) { intent.perform(controller).value; }) {
        return shapeOf<decltype(std::declval<const Intent&>().perform(std::declval<ZolvatController&>()).value)>();
    } else {
        return {};
    }
}

// The profile a profile parameter names.
std::optional<ProfileEntity> profileParameter(const Values& values, const char* name) {
    std::optional<std::string> identifier = values.text(name);
    // An absent parameter stays absent, so the intent can tell it from an identifier that matches
    // no profile.
    if (!identifier) return std::nullopt;
    std::vector<ProfileEntity> known = ProfileEntityQuery{}.entities({*identifier});
    // An identifier no profile has still reaches the intent, which decides what it means.
    return known.empty() ? ProfileEntity{*identifier, {}, {}} : known.front();
}

// One row of the table. `run` is a plain function pointer, so the lambdas in entries() can capture
// nothing, and the controller is handed in at each call.
struct Entry {
    const char* name;
    std::vector<Parameter> parameters;
    void (*run)(ZolvatController& controller, const Values& values, const Answer& answer);
    ValueShape result;
    const char* description;  // none for most
};

// The two "null" texts are the JSON of the value and the snippet, so a caller can parse those
// fields of a refusal like those of any other answer.
IntentAnswer refusal(std::string text) { return IntentAnswer{true, std::move(text), "null", "null"}; }

// A missing date is written as null, so its key stays in the object.
JSONValue optionalDate(const std::optional<Date>& date) {
    return date ? JSONValue(date->iso8601String()) : JSONValue(nullptr);
}

// answerOf() picks among these overloads by the type of the value. The keys are the names a caller
// reads each property under, so they have to agree with those the entity's type lists.
JSONValue valueJSON(const MacStateEntity& entity) {
    return JSONObject{{"id", entity.id},
                      {"missionStatus", entity.missionStatus},
                      {"batteryLevel", entity.batteryLevel},
                      {"powerSource", entity.powerSource},
                      {"thermalState", entity.thermalState},
                      {"energyProfile", entity.energyProfile}};
}
JSONValue valueJSON(const ProfileEntity& entity) {
    return JSONObject{{"id", entity.id}, {"name", entity.name}, {"summary", entity.summary}};
}
JSONValue valueJSON(const ReceiptEntity& entity) {
    return JSONObject{{"id", entity.id.uuidString()},
                      {"missionName", entity.missionName},
                      {"outcome", entity.outcome},
                      {"startedAt", entity.startedAt.iso8601String()},
                      {"endedAt", entity.endedAt.iso8601String()},
                      {"durationSeconds", entity.durationSeconds}};
}
JSONValue valueJSON(const MissionEntity& entity) {
    return JSONObject{{"id", entity.id.uuidString()},
                      {"name", entity.name},
                      {"state", entity.state},
                      {"origin", entity.origin},
                      {"startedAt", optionalDate(entity.startedAt)},
                      {"leaseExpiresAt", optionalDate(entity.leaseExpiresAt)}};
}
JSONValue valueJSON(const std::string& text) { return text; }
JSONValue valueJSON(int number) { return number; }
JSONValue valueJSON(double number) { return number; }
// The overloads for text and numbers must stay above this template, because the call inside finds
// them only if they are already declared. An empty list becomes an empty array, not null.
template <class Element>
JSONValue valueJSON(const std::vector<Element>& elements) {
    JSONValue::Array array;
    for (const Element& element : elements) array.push_back(valueJSON(element));
    return array;
}

// Slashes are written as they are, "a/b" and not "a\/b"; JSON allows both.
const JSONWriteOptions kAnswerJSON{.escapeSlashes = false};

std::string snippetJSON(const std::optional<IntentSnippet>& snippet) {
    return snippet ? writeJSON(snippetFields(*snippet), kAnswerJSON) : "null";
}

IntentAnswer answerOf(const IntentResult& result) {
    return IntentAnswer{result.refused, result.dialog, "null", snippetJSON(result.snippet), result.reason};
}
// The value is written even when the intent refused, so a caller has to look at `refused` before
// using it. This result type has no reason of its own to pass on.
template <class Value>
IntentAnswer answerOf(const IntentValueResult<Value>& result) {
    return IntentAnswer{result.refused, result.dialog, writeJSON(valueJSON(result.value), kAnswerJSON),
                        snippetJSON(result.snippet)};
}

// Asks for the first missing parameter, as the user would be asked, or performs the intent.
template <class Intent>
void perform(const Intent& intent, ZolvatController& controller, const Answer& answer) {
    // Comes before the intent acts, so a call that lacks something changes nothing. Only the first
    // gap is reported: with two parameters missing, the second is asked for on the next try.
    if constexpr (requires { intent.missingParameters(); }) {
        const std::vector<std::string> missing = intent.missingParameters();
        if (!missing.empty()) return answer(refusal(IntentDispatcher::parameterRequest(missing.front())));
    }
    // An intent that accepts a callback may finish later, so the lambda holds its own copy of
    // `answer`; the reference could be gone by then. The other intents answer before this function
    // returns.
    if constexpr (requires { intent.perform(controller, [](IntentResult) {}); }) {
        intent.perform(controller, [answer](IntentResult result) { answer(answerOf(result)); });
    } else {
        answer(answerOf(intent.perform(controller)));
    }
}

// Gives an intent without parameters the signature that Entry::run needs; the values are ignored.
template <class Intent>
void performWithoutParameters(ZolvatController& controller, const Values&, const Answer& answer) {
    perform(Intent{}, controller, answer);
}

template <class Intent>
Entry withoutParameters() {
    const char* description = nullptr;
    // The description is optional: an intent without kDescription compiles all the same and leaves
    // the pointer null, which intents() turns into empty text.
    if constexpr (requires { Intent::kDescription; }) description = Intent::kDescription;
    return {Intent::kTitle, {}, performWithoutParameters<Intent>, resultShapeOf<Intent>(), description};
}

// Below a minute the intent has nothing to start; above a day the controller refuses the lease.
constexpr WholeNumberRange kAwakeTimerMinutes{1, Minutes(MissionFlow::kMaximumMissionDuration).count()};

// Built on first use and unchanged afterwards, so pointers to its rows stay valid. Titles are kept
// as keys and localized at each use. A parameter's name stands twice in a row, in its declaration
// and in the lambda that reads it, and the two must match or the value is never found.
const std::vector<Entry>& entries() {
    static const std::vector<Entry> table{
        {ActivateClamshellMode::kTitle,
         {{"durationMinutes", ActivateClamshellMode::kDurationMinutesTitle, ParameterType::integer, false, ""}},
         [](ZolvatController& c, const Values& values, const Answer& answer) {
             // The duration is not required, so leaving it out is no refusal; the intent then
             // receives 0.
             perform(ActivateClamshellMode{values.integer("durationMinutes").value_or(0)}, c, answer);
         },
         resultShapeOf<ActivateClamshellMode>(), nullptr},
        withoutParameters<DeactivateClamshellMode>(),
        withoutParameters<ForceSleepIntent>(),
        {SetAwakeTimer::kTitle,
         {{"minutes", SetAwakeTimer::kMinutesTitle, ParameterType::integer, true, "", kAwakeTimerMinutes}},
         [](ZolvatController& c, const Values& values, const Answer& answer) {
             // Passed on as an optional, so the intent can tell a number left out from one that
             // was given.
             perform(SetAwakeTimer{values.integer("minutes")}, c, answer);
         },
         resultShapeOf<SetAwakeTimer>(), nullptr},
        {SetEnergyProfileIntent::kTitle,
         {{"profile", SetEnergyProfileIntent::kProfileTitle, ParameterType::profile, true, ""}},
         [](ZolvatController& c, const Values& values, const Answer& answer) {
             perform(SetEnergyProfileIntent{profileParameter(values, "profile")}, c, answer);
         },
         resultShapeOf<SetEnergyProfileIntent>(), nullptr},
        withoutParameters<GetClamshellStatus>(),
        withoutParameters<GetCurrentEnergyProfile>(),
        withoutParameters<GetRecentMissionReceipts>(),
        withoutParameters<GetTemperature>(),
        withoutParameters<GetBatteryLevel>(),
        withoutParameters<GetUptimeDuration>(),
        withoutParameters<GetActiveRules>(),
        withoutParameters<GetActiveMission>(),
        {EnableRuleIntent::kTitle,
         {{"ruleName", EnableRuleIntent::kRuleNameTitle, ParameterType::text, true, ""}},
         [](ZolvatController& c, const Values& values, const Answer& answer) {
             perform(EnableRuleIntent{values.text("ruleName")}, c, answer);
         },
         resultShapeOf<EnableRuleIntent>(), nullptr},
        {DisableRuleIntent::kTitle,
         {{"ruleName", DisableRuleIntent::kRuleNameTitle, ParameterType::text, true, ""}},
         [](ZolvatController& c, const Values& values, const Answer& answer) {
             perform(DisableRuleIntent{values.text("ruleName")}, c, answer);
         },
         resultShapeOf<DisableRuleIntent>(), nullptr},
        {SendSentinelSignalIntent::kTitle,
         {{"signalIdentifier", SendSentinelSignalIntent::kSignalIdentifierTitle, ParameterType::text, true,
           "at most 96 bytes, on one line"},
          {"signalValue", SendSentinelSignalIntent::kSignalValueTitle, ParameterType::text, true,
           "at most 256 bytes, on one line"}},
         [](ZolvatController& c, const Values& values, const Answer& answer) {
             // Both values have the same type, so swapping them would still compile; the
             // identifier goes first.
             perform(SendSentinelSignalIntent{values.text("signalIdentifier"), values.text("signalValue")}, c, answer);
         },
         resultShapeOf<SendSentinelSignalIntent>(), nullptr},
    };
    return table;
}

// The entity identifiers a parameter accepts; empty for other types.
std::vector<std::string> optionsOf(const Parameter& parameter) {
    std::vector<std::string> options;
    if (parameter.type == ParameterType::profile) {
        // Asked for afresh at each call. These are the same identifiers that profileParameter()
        // looks up, so an option can be sent back as it stands.
        for (const ProfileEntity& profile : ProfileEntityQuery{}.suggestedEntities()) options.push_back(profile.id);
    }
    return options;
}

// The type and range of a parameter in words, for the person asked for it.
std::string kindOf(const Parameter& parameter) {
    std::string kind;
    switch (parameter.type) {
        case ParameterType::integer: kind = "Whole number"; break;
        case ParameterType::text: kind = "Text"; break;
        case ParameterType::profile: kind = "One of the energy profiles"; break;
    }
    // A numeric range wins over the worded one, and gives "Whole number, " followed by its two
    // limits. A range equal to the default counts as none, so such a parameter falls through to
    // its wording.
    if (parameter.type == ParameterType::integer && parameter.wholeNumbers != WholeNumberRange{}) {
        return kind + ", " + std::to_string(parameter.wholeNumbers.minimum) + " to " +
               std::to_string(parameter.wholeNumbers.maximum);
    }
    // The first character is read without a null check, so a row without a wording must give an
    // empty text. With one, the result reads like "Text, at most 96 bytes, on one line".
    return parameter.range[0] == '\0' ? kind : kind + ", " + parameter.range;
}

std::optional<WholeNumberRange> wholeNumbersOf(const Parameter& parameter) {
    // Other types have no range at all, which differs from an integer whose range is merely the
    // default.
    if (parameter.type != ParameterType::integer) return std::nullopt;
    return parameter.wholeNumbers;
}

// Names are compared in the current language, so a caller must use the titles as intents() gives
// them, and a name kept from another language may no longer match. If two titles were translated
// alike, the earlier row would win.
const Entry* entryNamed(const std::string& name) {
    const std::vector<Entry>& table = entries();
    auto entry = std::find_if(table.begin(), table.end(), [&](const Entry& candidate) { return localizedString(candidate.name) == name; });
    return entry == table.end() ? nullptr : &*entry;
}

const char* valueTypeName(EntityValueType type) {
    switch (type) {
        case EntityValueType::text: return "text";
        case EntityValueType::date: return "date";
        case EntityValueType::integer: return "integer";
        case EntityValueType::number: return "number";
    }
    // Reached only by a value outside the enumeration; a type added to it needs its own case
    // above, or it would be reported as text.
    return "text";
}

platform::EntityDescription entityDescription(const EntityType& type) {
    platform::EntityDescription description{localizedString(type.displayName), type.identifierType, {}};
    for (const EntityProperty& property : type.properties) {
        // The title is localized but the name is not, since callers use the name as a key. A
        // property without a unit gets empty text instead of a null pointer.
        description.properties.push_back({property.name, localizedString(property.title), valueTypeName(property.type),
                                          property.unit ? property.unit : "", property.optional});
    }
    return description;
}

// The entity type a profile parameter takes.
const EntityType* parameterEntity(const Parameter& parameter) {
    return parameter.type == ParameterType::profile ? &ProfileEntity::entityType() : nullptr;
}

const char* typeName(ParameterType type) {
    switch (type) {
        case ParameterType::integer: return "integer";
        case ParameterType::text: return "text";
        // The same word shapeOf() gives for an entity result, so a caller reads parameters and
        // results by one vocabulary.
        case ParameterType::profile: return "entity";
    }
    return "text";
}

}  // namespace

// Both missingParameters() and a run that lacks a value word their request here, so the user reads
// the same sentence either way.
std::string IntentDispatcher::parameterRequest(const std::string& title) {
    return localizedFormat("Please provide a value for %@.", {title});
}

std::vector<IntentParameterRequest> IntentDispatcher::missingParameters(const std::string& name,
                                                                        const platform::IntentArguments& arguments) const {
    std::vector<IntentParameterRequest> missing;
    const Entry* entry = entryNamed(name);
    // An unknown intent gives an empty list, just like one that lacks nothing; it is runIntent()
    // that refuses the name.
    if (entry == nullptr) return missing;
    for (const Parameter& parameter : entry->parameters) {
        // Only presence counts here. An argument of the wrong kind is not missing, and is left for
        // runIntent() to refuse.
        if (!parameter.required || arguments.contains(parameter.name)) continue;
        const std::string title = localizedString(parameter.title);
        missing.push_back({name, parameter.name, title, parameterRequest(title), kindOf(parameter), optionsOf(parameter),
                           wholeNumbersOf(parameter)});
    }
    return missing;
}

std::vector<platform::IntentDescription> IntentDispatcher::intents() const {
    std::vector<platform::IntentDescription> descriptions;
    for (const Entry& entry : entries()) {
        platform::IntentDescription description{localizedString(entry.name), {}, entry.result.type, entry.result.isList,
                                                {}, {}, entry.description ? localizedString(entry.description) : ""};
        // The entity types already described for this intent. One that serves several parameters,
        // or both a parameter and the result, is described once; the list starts empty for each
        // intent.
        std::vector<const EntityType*> named;
        // Returns the entity's display name and, at its first use, also adds its description. It
        // writes to `description`, so every call must come before that is moved into the list.
        auto name = [&](const EntityType* entity) {
            if (entity == nullptr) return std::string();
            if (std::find(named.begin(), named.end(), entity) == named.end()) {
                named.push_back(entity);
                description.entities.push_back(entityDescription(*entity));
            }
            return localizedString(entity->displayName);
        };
        for (const Parameter& parameter : entry.parameters) {
            description.parameters.push_back({parameter.name, localizedString(parameter.title), typeName(parameter.type),
                                              parameter.required, optionsOf(parameter), name(parameterEntity(parameter))});
        }
        // Asked after the parameters, so their entity types come first in the list. A result that
        // is no entity leaves the name empty.
        description.resultEntity = name(entry.result.entity);
        descriptions.push_back(std::move(description));
    }
    return descriptions;
}

void IntentDispatcher::runIntent(const std::string& name, const platform::IntentArguments& arguments,
                                 std::function<void(platform::IntentAnswer)> answer) {
    const Entry* entry = entryNamed(name);
    if (entry == nullptr) {
        return answer(refusal(localizedFormat("Zolvat has no intent named \"%@\".", {echoedText(name)})));
    }
    // Decoding comes before the row's function is called, so refused arguments never reach an
    // intent.
    IntentParameterDecoding decoded = decodeIntentParameters(entry->parameters, arguments);
    if (const auto* refused = std::get_if<IntentParameterRefusal>(&decoded)) {
        // An unknown parameter has no title to show, so the name the caller gave is echoed. Any
        // other reason is worded as a number problem and reads the declared parameter, so a reason
        // added later needs its own branch here.
        if (refused->reason == IntentParameterRefusal::Reason::unknownParameter) {
            return answer(refusal(localizedFormat("\"%@\" has no parameter named \"%@\".", {name, echoedText(refused->given)})));
        }
        return answer(refusal(localizedFormat("%@ must be a whole number.", {localizedString(refused->parameter->title)})));
    }
    // Refers into `decoded`, which ends with this call; an intent that answers later has to hold
    // its own copies.
    const Values& values = std::get<Values>(decoded);
    // Missing required parameters are caught inside perform(), not here. The answer may arrive
    // before or after this call returns, depending on the intent.
    entry->run(controller_, values, answer);
}

}  // namespace zolvat
