// What a caller sends to run an intent, as NUL-separated name and value texts, decoded against
// the parameters the intents declare: a decoded value is the given text in the declared type, and
// a refusal names a given parameter that is unknown or not a whole number. The text a refusal
// echoes is a prefix of what was sent.
#include "core/intents/IntentParameters.hpp"
#include "tests/fuzz/FuzzTarget.hpp"

namespace {

using namespace zolvat;

// The intents' parameters, each name with its type.
constexpr IntentParameter kDeclared[] = {
    {"durationMinutes", "Duration (minutes)", IntentParameterType::integer, false},
    {"minutes", "Minutes", IntentParameterType::integer, true, "1 to 1440"},
    {"profile", "Profile", IntentParameterType::profile, true},
    {"ruleName", "Rule Name", IntentParameterType::text, true},
    {"signalIdentifier", "Signal Identifier", IntentParameterType::text, true},
    {"signalValue", "Signal Value", IntentParameterType::text, true},
};

const IntentParameter* declared(std::string_view name) {
    for (const IntentParameter& parameter : kDeclared) {
        if (name == parameter.name) return &parameter;
    }
    return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string_view> parts = fuzz::partsOf(fuzz::text(data, size));
    platform::IntentArguments arguments;
    for (std::size_t index = 0; index + 1 < parts.size(); index += 2) {
        arguments[std::string(parts[index])] = std::string(parts[index + 1]);
    }
    const IntentParameterDecoding decoded = decodeIntentParameters(kDeclared, arguments);
    if (const auto* refusal = std::get_if<IntentParameterRefusal>(&decoded)) {
        const IntentParameter* parameter = declared(refusal->given);
        ZOLVAT_FUZZ_CHECK(arguments.contains(refusal->given));
        if (refusal->reason == IntentParameterRefusal::Reason::unknownParameter) {
            ZOLVAT_FUZZ_CHECK(parameter == nullptr);
        } else {
            ZOLVAT_FUZZ_CHECK(parameter != nullptr && refusal->parameter == parameter);
            ZOLVAT_FUZZ_CHECK(parameter->type == IntentParameterType::integer && !wholeNumber(arguments.at(refusal->given)));
        }
        const std::string echoed = echoedText(refusal->given);
        const std::string_view ellipsis = "…";
        const bool cut = echoed.size() >= ellipsis.size() && echoed.ends_with(ellipsis) && echoed != refusal->given;
        ZOLVAT_FUZZ_CHECK(refusal->given.starts_with(cut ? echoed.substr(0, echoed.size() - ellipsis.size()) : echoed));
        return 0;
    }
    const IntentParameterValues& values = std::get<IntentParameterValues>(decoded);
    ZOLVAT_FUZZ_CHECK(values.values().size() == arguments.size());
    for (const auto& [name, text] : arguments) {
        const IntentParameter* parameter = declared(name);
        ZOLVAT_FUZZ_CHECK(parameter != nullptr);
        if (parameter->type == IntentParameterType::integer) {
            const std::optional<std::int64_t> number = values.integer(parameter->name);
            // The number is the text's own: its decimal form reads back as it.
            ZOLVAT_FUZZ_CHECK(number && wholeNumber(text) == number && wholeNumber(std::to_string(*number)) == number);
        } else {
            ZOLVAT_FUZZ_CHECK(values.text(parameter->name) == text);
        }
    }
    return 0;
}
