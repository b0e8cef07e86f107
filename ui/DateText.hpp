#pragma once

#include <string>

#include "base/Date.hpp"

namespace zolvat::ui {

// How a view shows a date: the date alone ("December 16, 2026"), the time alone ("9:47 PM") or
// with its seconds ("9:47:05 PM"), or both in the short form reports use ("Dec 16, 2026, 9:47 PM":
// medium date, short time), or that form with the seconds ("Dec 16, 2026, 9:47:05 PM").
enum class DateTextStyle { date, time, timeWithSeconds, dateTime, dateTimeWithSeconds };

// The date in the style of the locale and time zone (ICU names; empty for the process's own).
std::string dateText(Date date, DateTextStyle style, const std::string& locale = {}, const std::string& timeZone = {});

}  // namespace zolvat::ui
