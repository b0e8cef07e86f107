/*
 * Turns a date into text for a locale and time zone by way of ICU date formatters. A call resolves
 * the locale first, then looks for a formatter in a cache that belongs to the calling thread, and
 * builds one only when the combination of style, locale and zone is new to that thread. Because no
 * formatter is reachable from another thread, no locking is needed. Cached formatters stay until
 * their thread ends.
 */
#include "ui/DateText.hpp"

#include <map>
#include <memory>
#include <tuple>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

namespace zolvat::ui {

namespace {

std::unique_ptr<icu::DateFormat> makeFormat(DateTextStyle style, const icu::Locale& where, const std::string& timeZone) {
    std::unique_ptr<icu::DateFormat> format;
    // A style outside the enumeration matches no case and leaves the pointer null, which the
    // caller must be ready for.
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
    if (format && !timeZone.empty()) {
        // The formatter takes ownership of the zone, so it must not be deleted here. ICU answers
        // an unknown zone name with a zone that behaves like GMT, not with null.
        format->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(timeZone)));
    }
    return format;
}

}  // namespace

std::string dateText(Date date, DateTextStyle style, const std::string& locale, const std::string& timeZone) {
    icu::Locale where = locale.empty() ? icu::Locale::getDefault() : icu::Locale(locale.c_str());
    // Making a formatter costs far more than formatting with one, and a list of dates asks for the
    // same few again and again. ICU's formatters are not to be shared between threads: each keeps its own.
    using Key = std::tuple<DateTextStyle, std::string, std::string>;
    thread_local std::map<Key, std::unique_ptr<icu::DateFormat>> formats;
    // The key holds the resolved locale name, so an empty locale and the default locale's own name
    // share one formatter.
    auto [entry, added] = formats.try_emplace(Key{style, where.getName(), timeZone});
    // A null result stays in the map too, so a combination that failed once gives empty text on
    // this thread without another attempt.
    if (added) entry->second = makeFormat(style, where, timeZone);
    if (!entry->second) return {};
    icu::UnicodeString text;
    // ICU counts milliseconds since 1970 where the date gives seconds: 1.5 becomes 1500.
    entry->second->format(date.timeIntervalSince1970() * 1000.0, text);
    std::string result;
    text.toUTF8String(result);
    return result;
}

}  // namespace zolvat::ui
