/*
 * Converts the text arguments of an intent request into typed values, stopping at the first one
 * that is unknown or not a whole number. The decoder leaves `required` and the ranges alone, so a
 * missing parameter is simply absent from the values and the intent has to check for it.
 */
#include "core/intents/IntentParameters.hpp"

#include <algorithm>
#include <charconv>

#include "base/Unicode.hpp"

namespace zolvat {

// A value stored as text makes std::get throw std::bad_variant_access, so ask only for names
// declared as integer.
std::optional<std::int64_t> IntentParameterValues::integer(std::string_view name) const {
    auto found = values_.find(name);
    return found == values_.end() ? std::nullopt : std::optional(std::get<std::int64_t>(found->second));
}

std::optional<std::string> IntentParameterValues::text(std::string_view name) const {
    auto found = values_.find(name);
    return found == values_.end() ? std::nullopt : std::optional(std::get<std::string>(found->second));
}

IntentParameterDecoding decodeIntentParameters(std::span<const IntentParameter> declared,
                                               const platform::IntentArguments& arguments) {
    IntentParameterValues values;
    for (const auto& [given, text] : arguments) {
        auto parameter = std::find_if(declared.begin(), declared.end(),
                                      [&given = given](const IntentParameter& candidate) { return given == candidate.name; });
        if (parameter == declared.end()) {
            return IntentParameterRefusal{IntentParameterRefusal::Reason::unknownParameter, given};
        }
        // Text and profile parameters both pass through unchanged.
        if (parameter->type != IntentParameterType::integer) {
            values.set(given, text);
        } else if (auto number = wholeNumber(text)) {
            values.set(given, *number);
        } else {
            // Points into `declared`, so the refusal's pointer must not be used after the caller's
            // array is gone.
            return IntentParameterRefusal{IntentParameterRefusal::Reason::notWholeNumber, given, &*parameter};
        }
    }
    return values;
}

std::optional<std::int64_t> wholeNumber(std::string_view text) {
    std::int64_t number = 0;
    const char* end = text.data() + text.size();
    // std::from_chars skips no blanks and takes no plus sign, and the stop check refuses
    // leftovers: "-5" gives -5, while "+5", " 5" and "5x" give none.
    auto [stop, error] = std::from_chars(text.data(), end, number);
    if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
    return number;
}

bool WholeNumberRange::accepts(std::string_view text) const {
    auto number = wholeNumber(text);
    return number && contains(*number);
}

std::string echoedText(std::string_view text) {
    constexpr std::size_t count = platform::IntentRequestBounds::echoedCharacters;
    // Only the beginning is looked at: a cluster of more than 16 bytes a character is cut anyway.
    std::string prefix = Unicode::prefixCharacters(text.substr(0, 16 * count), count);
    // Compared with the whole text, not the piece looked at, so the ellipsis marks a cut made by
    // either step.
    return prefix.size() < text.size() ? prefix + "…" : prefix;
}

}  // namespace zolvat
