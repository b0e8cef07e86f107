#pragma once

// What arrives with a request to run an intent, decoded: each given parameter's text converted to
// the type the intent declares for it. Only the conversion lives here; what each intent then
// accepts is the intent's own check.

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "platform/ApplicationRequestHandler.hpp"

namespace zolvat {

// A profile parameter travels as text (the profile's identifier); the intent looks it up.
enum class IntentParameterType { integer, text, profile };

// The whole numbers an integer parameter accepts, both ends included.
struct WholeNumberRange {
    std::int64_t minimum = std::numeric_limits<std::int64_t>::min();
    std::int64_t maximum = std::numeric_limits<std::int64_t>::max();

    bool contains(std::int64_t number) const { return number >= minimum && number <= maximum; }
    // The text a person may type for it: a whole number within the range.
    bool accepts(std::string_view text) const;
    bool operator==(const WholeNumberRange&) const = default;
};

struct IntentParameter {
    const char* name;
    const char* title;  // a localizable key
    IntentParameterType type;
    bool required;
    // What a text parameter's intent accepts, in words for the person asked; empty: any.
    const char* range = "";
    // What an integer parameter's intent and the controller behind it accept.
    WholeNumberRange wholeNumbers = {};
};

// The given parameters, converted to their types.
class IntentParameterValues {
public:
    using Value = std::variant<std::int64_t, std::string>;

    std::optional<std::int64_t> integer(std::string_view name) const;
    std::optional<std::string> text(std::string_view name) const;
    const std::map<std::string, Value, std::less<>>& values() const { return values_; }
    void set(const std::string& name, Value value) { values_[name] = std::move(value); }

private:
    std::map<std::string, Value, std::less<>> values_;
};

// Why the given parameters cannot be converted: the first given name the intent does not have,
// or the first integer parameter whose text is not a whole number.
struct IntentParameterRefusal {
    enum class Reason { unknownParameter, notWholeNumber };
    Reason reason;
    std::string given;                       // the name as given
    const IntentParameter* parameter = nullptr;  // the declared parameter, for notWholeNumber
};

using IntentParameterDecoding = std::variant<IntentParameterValues, IntentParameterRefusal>;

// Converts each given argument, in the arguments' order, to the type of the declared parameter
// of its name.
IntentParameterDecoding decodeIntentParameters(std::span<const IntentParameter> declared,
                                               const platform::IntentArguments& arguments);

// Decimal digits with an optional leading minus that fit 64 bits, nothing else; none otherwise.
std::optional<std::int64_t> wholeNumber(std::string_view text);

// A text the caller sent, named in a refusal: its first characters only, so that a long one is
// not sent back.
std::string echoedText(std::string_view text);

}  // namespace zolvat
