/*
 * Checks how intent arguments given as text become typed values by a declared parameter list.
 * Decoding yields either the values or a refusal that names the first argument at fault, and the
 * helpers for whole numbers and for echoing text are also tested alone.
 */
#include "core/intents/IntentParameters.hpp"

#include <gtest/gtest.h>

namespace zolvat {
namespace {

// A refusal points into this table instead of copying the entry, so the table has to outlive the
// refusals made from it.
constexpr IntentParameter kDeclared[] = {
    {"minutes", "Minutes", IntentParameterType::integer, true, "1 to 1440"},
    {"profile", "Profile", IntentParameterType::profile, true},
    {"ruleName", "Rule Name", IntentParameterType::text, true},
};

TEST(IntentParametersTests, ConvertsEachGivenTextToItsDeclaredType) {
    // The integer accepts a minus sign even before zero, while text keeps its outer space and
    // newline untrimmed.
    const auto decoded = decodeIntentParameters(kDeclared, {{"minutes", "-0"}, {"profile", "sustain"}, {"ruleName", " Night\n"}});
    const auto& values = std::get<IntentParameterValues>(decoded);
    EXPECT_EQ(values.integer("minutes"), 0);
    EXPECT_EQ(values.text("profile"), "sustain");
    EXPECT_EQ(values.text("ruleName"), " Night\n");
    EXPECT_EQ(values.text("missing"), std::nullopt);
}

TEST(IntentParametersTests, WholeNumbersAreDecimalDigitsThatFitSixtyFourBits) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> number;
    };
    // The lowest 64-bit value passes, and 9223372036854775808, one above the highest, gives no
    // number instead of wrapping. Signs other than minus, spaces, hex and exponents are refused
    // too.
    for (const Case& c : std::initializer_list<Case>{{"1440", 1440},
                                                     {"-9223372036854775808", INT64_MIN},
                                                     {"9223372036854775808", std::nullopt},
                                                     {"+5", std::nullopt},
                                                     {" 5", std::nullopt},
                                                     {"5 ", std::nullopt},
                                                     {"0x10", std::nullopt},
                                                     {"1e3", std::nullopt},
                                                     {"", std::nullopt}}) {
        EXPECT_EQ(wholeNumber(c.text), c.number) << c.text;
    }
}

TEST(IntentParametersTests, RefusesTheFirstUnknownNameOrTextThatIsNoWholeNumber) {
    // Both arguments are faulty, so the result shows which is looked at first.
    const auto unknown = decodeIntentParameters(kDeclared, {{"minutes", "soon"}, {"Minutes", "5"}});
    const auto& refusal = std::get<IntentParameterRefusal>(unknown);
    // Names arrive sorted: "Minutes" comes before "minutes".
    EXPECT_EQ(refusal.reason, IntentParameterRefusal::Reason::unknownParameter);
    EXPECT_EQ(refusal.given, "Minutes");

    const auto notNumber = decodeIntentParameters(kDeclared, {{"minutes", "soon"}, {"ruleName", "Night"}});
    const auto& second = std::get<IntentParameterRefusal>(notNumber);
    EXPECT_EQ(second.reason, IntentParameterRefusal::Reason::notWholeNumber);
    // Compares addresses, not contents: the refusal must carry the declared entry itself.
    EXPECT_EQ(second.parameter, &kDeclared[0]);
}

TEST(IntentParametersTests, EchoesOnlyTheBeginningOfALongText) {
    const std::size_t count = platform::IntentRequestBounds::echoedCharacters;
    EXPECT_EQ(echoedText("minutes"), "minutes");
    EXPECT_EQ(echoedText(std::string(count + 1, 'x')), std::string(count, 'x') + "…");
    // A character is never cut in its middle.
    const std::string accented = std::string(count - 1, 'x') + "e\u0301" + "tail";
    // The letter and its combining accent are two code points but count as one character. With
    // count - 1 letters before them they exactly fill the limit, so the accent stays and the tail
    // goes.
    EXPECT_EQ(echoedText(accented), std::string(count - 1, 'x') + "e\u0301" + "…");
}

}  // namespace
}  // namespace zolvat
