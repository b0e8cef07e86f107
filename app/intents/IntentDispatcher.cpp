#include "app/intents/IntentDispatcher.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <variant>

#include "app/intents/MissionActionIntents.hpp"
#include "app/intents/QueryIntents.hpp"
#include "app/intents/RuleIntents.hpp"
#include "app/intents/SendSentinelSignalIntent.hpp"
#include "base/JSONValue.hpp"
#include "base/LocalizedStrings.hpp"

namespace zolvat {

namespace {

using platform::IntentAnswer;
using Answer = std::function<void(IntentAnswer)>;

enum class ParameterType { integer, text, profile };

struct Parameter {
    const char* name;
    const char* title;
    ParameterType type;
    bool required;
};

// The given parameters, converted to their types.
class Values {
public:
    std::optional<std::int64_t> integer(const char* name) const {
        auto found = values_.find(name);
        return found == values_.end() ? std::nullopt : std::optional(std::get<std::int64_t>(found->second));
    }
    std::optional<std::string> text(const char* name) const {
        auto found = values_.find(name);
        return found == values_.end() ? std::nullopt : std::optional(std::get<std::string>(found->second));
    }
    std::optional<ProfileEntity> profile(const char* name) const {
        std::optional<std::string> identifier = text(name);
        if (!identifier) return std::nullopt;
        std::vector<ProfileEntity> known = ProfileEntityQuery{}.entities({*identifier});
        // An identifier no profile has still reaches the intent, which decides what it means.
        return known.empty() ? ProfileEntity{*identifier, {}, {}} : known.front();
    }
    void set(const std::string& name, std::variant<std::int64_t, std::string> value) {
        values_[name] = std::move(value);
    }

private:
    std::map<std::string, std::variant<std::int64_t, std::string>, std::less<>> values_;
};

struct Entry {
    const char* name;
    std::vector<Parameter> parameters;
    void (*run)(ZolvatController& controller, const Values& values, const Answer& answer);
};

IntentAnswer refusal(std::string text) { return IntentAnswer{true, std::move(text), "null"}; }

JSONValue optionalDate(const std::optional<Date>& date) {
    return date ? JSONValue(date->iso8601String()) : JSONValue(nullptr);
}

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
template <class Element>
JSONValue valueJSON(const std::vector<Element>& elements) {
    JSONValue::Array array;
    for (const Element& element : elements) array.push_back(valueJSON(element));
    return array;
}

IntentAnswer answerOf(const IntentResult& result) { return IntentAnswer{result.refused, result.dialog, "null"}; }
template <class Value>
IntentAnswer answerOf(const IntentValueResult<Value>& result) {
    return IntentAnswer{result.refused, result.dialog, writeJSON(valueJSON(result.value), {.escapeSlashes = false})};
}

// Asks for the first missing parameter, as the user would be asked, or performs the intent.
template <class Intent>
void perform(const Intent& intent, ZolvatController& controller, const Answer& answer) {
    if constexpr (requires { intent.missingParameters(); }) {
        const std::vector<std::string> missing = intent.missingParameters();
        if (!missing.empty()) return answer(refusal(IntentDispatcher::parameterRequest(missing.front())));
    }
    if constexpr (requires { intent.perform(controller, [](IntentResult) {}); }) {
        intent.perform(controller, [answer](IntentResult result) { answer(answerOf(result)); });
    } else {
        answer(answerOf(intent.perform(controller)));
    }
}

template <class Intent>
void performWithoutParameters(ZolvatController& controller, const Values&, const Answer& answer) {
    perform(Intent{}, controller, answer);
}

const std::vector<Entry>& entries() {
    static const std::vector<Entry> table{
        {ActivateClamshellMode::kTitle,
         {{"durationMinutes", ActivateClamshellMode::kDurationMinutesTitle, ParameterType::integer, false}},
         [](ZolvatController& c, const Values& values, const Answer& answer) {
             perform(ActivateClamshellMode{values.integer("durationMinutes").value_or(0)}, c, answer);
         }},
        {DeactivateClamshellMode::kTitle, {}, performWithoutParameters<DeactivateClamshellMode>},
        {ForceSleepIntent::kTitle, {}, performWithoutParameters<ForceSleepIntent>},
        {SetAwakeTimer::kTitle,
         {{"minutes", SetAwakeTimer::kMinutesTitle, ParameterType::integer, true}},
         [](ZolvatController& c, const Values& values, const Answer& answer) {
             perform(SetAwakeTimer{values.integer("minutes")}, c, answer);
         }},
        {SetEnergyProfileIntent::kTitle,
         {{"profile", SetEnergyProfileIntent::kProfileTitle, ParameterType::profile, true}},
         [](ZolvatController& c, const Values& values, const Answer& answer) {
             perform(SetEnergyProfileIntent{values.profile("profile")}, c, answer);
         }},
        {GetClamshellStatus::kTitle, {}, performWithoutParameters<GetClamshellStatus>},
        {GetCurrentEnergyProfile::kTitle, {}, performWithoutParameters<GetCurrentEnergyProfile>},
        {GetRecentMissionReceipts::kTitle, {}, performWithoutParameters<GetRecentMissionReceipts>},
        {GetTemperature::kTitle, {}, performWithoutParameters<GetTemperature>},
        {GetBatteryLevel::kTitle, {}, performWithoutParameters<GetBatteryLevel>},
        {GetUptimeDuration::kTitle, {}, performWithoutParameters<GetUptimeDuration>},
        {GetActiveRules::kTitle, {}, performWithoutParameters<GetActiveRules>},
        {GetActiveMission::kTitle, {}, performWithoutParameters<GetActiveMission>},
        {EnableRuleIntent::kTitle,
         {{"ruleName", EnableRuleIntent::kRuleNameTitle, ParameterType::text, true}},
         [](ZolvatController& c, const Values& values, const Answer& answer) {
             perform(EnableRuleIntent{values.text("ruleName")}, c, answer);
         }},
        {DisableRuleIntent::kTitle,
         {{"ruleName", DisableRuleIntent::kRuleNameTitle, ParameterType::text, true}},
         [](ZolvatController& c, const Values& values, const Answer& answer) {
             perform(DisableRuleIntent{values.text("ruleName")}, c, answer);
         }},
        {SendSentinelSignalIntent::kTitle,
         {{"signalIdentifier", SendSentinelSignalIntent::kSignalIdentifierTitle, ParameterType::text, true},
          {"signalValue", SendSentinelSignalIntent::kSignalValueTitle, ParameterType::text, true}},
         [](ZolvatController& c, const Values& values, const Answer& answer) {
             perform(SendSentinelSignalIntent{values.text("signalIdentifier"), values.text("signalValue")}, c, answer);
         }},
    };
    return table;
}

std::optional<std::int64_t> wholeNumber(const std::string& text) {
    std::int64_t number = 0;
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, number);
    if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
    return number;
}

const char* typeName(ParameterType type) {
    switch (type) {
        case ParameterType::integer: return "integer";
        case ParameterType::text: return "text";
        case ParameterType::profile: return "entity";
    }
    return "text";
}

}  // namespace

std::string IntentDispatcher::parameterRequest(const std::string& title) {
    return localizedFormat("Please provide a value for %@.", {title});
}

std::vector<platform::IntentDescription> IntentDispatcher::intents() const {
    std::vector<platform::IntentDescription> descriptions;
    for (const Entry& entry : entries()) {
        platform::IntentDescription description{localizedString(entry.name), {}};
        for (const Parameter& parameter : entry.parameters) {
            std::vector<std::string> options;
            if (parameter.type == ParameterType::profile) {
                for (const ProfileEntity& profile : ProfileEntityQuery{}.suggestedEntities()) options.push_back(profile.id);
            }
            description.parameters.push_back({parameter.name, localizedString(parameter.title),
                                              typeName(parameter.type), parameter.required, std::move(options)});
        }
        descriptions.push_back(std::move(description));
    }
    return descriptions;
}

void IntentDispatcher::runIntent(const std::string& name, const platform::IntentArguments& arguments,
                                 std::function<void(platform::IntentAnswer)> answer) {
    const std::vector<Entry>& table = entries();
    auto entry = std::find_if(table.begin(), table.end(), [&](const Entry& candidate) { return localizedString(candidate.name) == name; });
    if (entry == table.end()) return answer(refusal(localizedFormat("Zolvat has no intent named \"%@\".", {name})));
    Values values;
    for (const auto& [given, text] : arguments) {
        auto parameter = std::find_if(entry->parameters.begin(), entry->parameters.end(),
                                      [&given = given](const Parameter& candidate) { return given == candidate.name; });
        if (parameter == entry->parameters.end()) {
            return answer(refusal(localizedFormat("\"%@\" has no parameter named \"%@\".", {name, given})));
        }
        if (parameter->type != ParameterType::integer) {
            values.set(given, text);
        } else if (auto number = wholeNumber(text)) {
            values.set(given, *number);
        } else {
            return answer(refusal(localizedFormat("%@ must be a whole number.", {localizedString(parameter->title)})));
        }
    }
    entry->run(controller_, values, answer);
}

}  // namespace zolvat
