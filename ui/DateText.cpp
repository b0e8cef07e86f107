#include "ui/DateText.hpp"

#include <memory>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

namespace zolvat::ui {

std::string dateText(Date date, DateTextStyle style, const std::string& locale, const std::string& timeZone) {
    icu::Locale where = locale.empty() ? icu::Locale::getDefault() : icu::Locale(locale.c_str());
    std::unique_ptr<icu::DateFormat> format;
    switch (style) {
        case DateTextStyle::date: format.reset(icu::DateFormat::createDateInstance(icu::DateFormat::kLong, where)); break;
        case DateTextStyle::time: format.reset(icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, where)); break;
        case DateTextStyle::timeWithSeconds:
            format.reset(icu::DateFormat::createTimeInstance(icu::DateFormat::kMedium, where));
            break;
        case DateTextStyle::dateTime:
            format.reset(icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort, where));
            break;
        case DateTextStyle::dateTimeWithSeconds:
            format.reset(icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kMedium, where));
            break;
    }
    if (!format) return {};
    if (!timeZone.empty()) {
        format->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(timeZone)));
    }
    icu::UnicodeString text;
    format->format(date.timeIntervalSince1970() * 1000.0, text);
    std::string result;
    text.toUTF8String(result);
    return result;
}

}  // namespace zolvat::ui
