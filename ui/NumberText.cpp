/*
 * Turns numbers into text in a locale's style and reads such text back, using ICU. Both formatting
 * calls pass through one helper, while parsing builds its own format by the same rule, where an
 * empty locale name means the default locale. If ICU cannot supply a format, formatting falls back
 * to plain C++ text and parsing gives none.
 */
#include "ui/NumberText.hpp"

#include <memory>

#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/unistr.h>

namespace zolvat::ui {

namespace {

std::string formatted(double value, bool isInteger, std::int64_t integer, int minimumFractionDigits,
                      int maximumFractionDigits, const std::string& locale) {
    icu::Locale where = locale.empty() ? icu::Locale::getDefault() : icu::Locale(locale.c_str());
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> format(icu::NumberFormat::createInstance(where, status));
    // The fallback ignores the requested locale and the digit limits: 1.5 comes out as "1.500000".
    if (U_FAILURE(status) || !format) return isInteger ? std::to_string(integer) : std::to_string(value);
    format->setGroupingUsed(true);
    format->setMinimumFractionDigits(minimumFractionDigits);
    format->setMaximumFractionDigits(maximumFractionDigits);
    icu::UnicodeString text;
    if (isInteger) {
        // The 64-bit overload keeps large values exact; a double would round 9007199254740993 to
        // 9007199254740992.
        format->format(static_cast<int64_t>(integer), text);
    } else {
        format->format(value, text);
    }
    std::string result;
    text.toUTF8String(result);
    return result;
}

}  // namespace

std::string integerText(std::int64_t value, const std::string& locale) {
    return formatted(0, true, value, 0, 0, locale);
}

std::string decimalText(double value, int minimumFractionDigits, int maximumFractionDigits, const std::string& locale) {
    return formatted(value, false, 0, minimumFractionDigits, maximumFractionDigits, locale);
}

std::optional<double> parseDecimalText(const std::string& text, const std::string& locale) {
    icu::Locale where = locale.empty() ? icu::Locale::getDefault() : icu::Locale(locale.c_str());
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> format(icu::NumberFormat::createInstance(where, status));
    if (U_FAILURE(status) || !format || text.empty()) return std::nullopt;
    icu::UnicodeString input = icu::UnicodeString::fromUTF8(text);
    icu::Formattable result;
    icu::ParsePosition position(0);
    format->parse(input, result, position);
    // ICU stops at the first character it cannot use without reporting an error: "12abc" ends at
    // index 2 of 5, so comparing with the length rejects it.
    if (position.getErrorIndex() >= 0 || position.getIndex() != input.length()) return std::nullopt;
    status = U_ZERO_ERROR;
    double value = result.getDouble(status);
    if (U_FAILURE(status)) return std::nullopt;
    return value;
}

}  // namespace zolvat::ui
