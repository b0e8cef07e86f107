/*
 * Converts between dates held as seconds from 2001, milliseconds from 1970 and ISO-8601 text. Text
 * passes through a count of days since 1970-01-01: formatting floors and clamps the time, splits
 * off the day and turns it into year, month and day, while parsing checks the fields and then runs
 * the opposite conversion. Both calendar conversions count years from March, so a leap day falls
 * at the very end of a year. No state is kept between calls.
 */
#include "base/Date.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>

namespace zolvat {

namespace {
// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // January and February count as months of the year before: 1970-01-01 is worked out in year
    // 1969, giving era 4, year of era 369 and day of year 306, hence 584388 + 135080 - 719468 = 0.
    y -= m <= 2;
    // Division truncates toward zero, so negative years are shifted first to round down: year -1
    // falls in era -1 with yoe 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0, so 10 and 11 are January and February, which belong to the
    // next civil year.
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

bool isLeap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// `m` must be 1...12, since it indexes the table.
unsigned daysInMonth(std::int64_t y, unsigned m) {
    static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

// On failure `pos` and `out` stay as they were.
bool readDigits(std::string_view text, std::size_t& pos, std::size_t count, int& out) {
    if (pos + count > text.size()) return false;
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        char c = text[pos + i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    pos += count;
    out = value;
    return true;
}
}  // namespace

Date Date::fromMillisecondsSince1970(std::int64_t milliseconds) {
    // Whole seconds and the remainder apart, so large values keep their precision.
    std::int64_t seconds = milliseconds / 1000;
    // The remainder takes the sign of the input: -1500 gives -1 and -500, which add up to -1.5
    // seconds.
    std::int64_t rest = milliseconds % 1000;
    return Date(static_cast<double>(seconds) - kReferenceOffset1970 + static_cast<double>(rest) / 1000.0);
}

std::int64_t Date::millisecondsSince1970() const {
    double t = timeIntervalSinceReferenceDate;
    if (!std::isfinite(t)) return 0;
    // Keeps the multiplication by 1000 within 64 bits: 9.0e15 seconds become 9.0e18, below the
    // limit of about 9.22e18.
    if (std::fabs(t) > 9.0e15) return t > 0 ? INT64_MAX : INT64_MIN;
    // Whole seconds and the fraction apart: the fraction is exact, and a microsecond of slack (above
    // the double's resolution there) keeps a date made from whole milliseconds (0.123 held as
    // 0.12299999...) at its own millisecond. The result is truncated toward zero.
    double whole = std::floor(t);
    double fractionMs = (t - whole) * 1000.0;
    auto seconds = static_cast<std::int64_t>(whole) + static_cast<std::int64_t>(kReferenceOffset1970);
    if (seconds >= 0) return seconds * 1000 + static_cast<std::int64_t>(std::trunc(fractionMs + 1e-3));
    // Before 1970 the floored second lies below the time, so rounding up moves toward zero: -1.5 s
    // splits into -2 and 500 ms, giving -2000 + 500 = -1500.
    return seconds * 1000 + static_cast<std::int64_t>(std::ceil(fractionMs - 1e-3));
}

namespace {
constexpr double kFirstISO8601Second = -62135596800.0;  // 0001-01-01T00:00:00Z
constexpr double kLastISO8601Second = 253402300799.0;   // 9999-12-31T23:59:59Z
}  // namespace

bool Date::hasISO8601Form() const {
    double seconds = timeIntervalSince1970();
    // The extra second admits fractions of the last one, which formatting drops.
    return std::isfinite(seconds) && seconds >= kFirstISO8601Second && seconds < kLastISO8601Second + 1;
}

std::string Date::iso8601String() const {
    double whole = std::floor(timeIntervalSince1970());
    // NaN would pass through the clamp and has no defined conversion to an integer, so it is
    // written as the start of 1970.
    if (std::isnan(whole)) whole = 0;
    whole = std::clamp(whole, kFirstISO8601Second, kLastISO8601Second);
    auto seconds = static_cast<std::int64_t>(whole);
    // Rounds down for times before 1970: second -1 is day -1, leaving 86399, or 23:59:59.
    std::int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    std::int64_t secondOfDay = seconds - days * 86400;
    std::int64_t y;
    unsigned m, d;
    civilFromDays(days, y, m, d);
    // Written digit by digit rather than through printf, whose parsing of its format showed in
    // every save of the mission archive; the clamp above keeps the year to four digits.
    std::string out = "0000-00-00T00:00:00Z";
    const auto put = [&out](std::size_t at, std::int64_t value, std::size_t digits) {
        for (std::size_t i = digits; i-- > 0; value /= 10) out[at + i] = static_cast<char>('0' + value % 10);
    };
    put(0, y, 4);
    put(5, m, 2);
    put(8, d, 2);
    put(11, secondOfDay / 3600, 2);
    put(14, secondOfDay / 60 % 60, 2);
    put(17, secondOfDay % 60, 2);
    return out;
}

std::optional<Date> Date::fromISO8601(std::string_view text, bool allowFractionalSeconds) {
    std::size_t pos = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    auto expect = [&](char c) {
        if (pos < text.size() && text[pos] == c) {
            ++pos;
            return true;
        }
        return false;
    };
    if (!readDigits(text, pos, 4, year) || !expect('-') || !readDigits(text, pos, 2, month) || !expect('-') ||
        !readDigits(text, pos, 2, day) || !expect('T') || !readDigits(text, pos, 2, hour) || !expect(':') ||
        !readDigits(text, pos, 2, minute) || !expect(':') || !readDigits(text, pos, 2, second)) {
        return std::nullopt;
    }
    double fraction = 0;
    if (pos < text.size() && text[pos] == '.') {
        if (!allowFractionalSeconds) return std::nullopt;
        ++pos;
        std::size_t start = pos;
        double scale = 0.1;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            fraction += (text[pos] - '0') * scale;
            scale /= 10;
            ++pos;
        }
        if (pos == start) return std::nullopt;
    }
    int offsetSeconds = 0;
    if (expect('Z')) {
    } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        int sign = text[pos] == '-' ? -1 : 1;
        ++pos;
        int oh = 0, om = 0;
        if (!readDigits(text, pos, 2, oh) || !expect(':') || !readDigits(text, pos, 2, om) || oh > 23 || om > 59) {
            return std::nullopt;
        }
        // Local time is ahead of UTC for a positive offset, so this is subtracted below:
        // 08:15:00+02:00 is 06:15:00Z.
        offsetSeconds = sign * (oh * 3600 + om * 60);
    } else {
        return std::nullopt;
    }
    if (pos != text.size()) return std::nullopt;
    // The month is tested before daysInMonth indexes its table with it. A leap second written as
    // 60 is refused.
    if (month < 1 || month > 12 || day < 1 || static_cast<unsigned>(day) > daysInMonth(year, month) || hour > 23 ||
        minute > 59 || second > 59) {
        return std::nullopt;
    }
    std::int64_t days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    std::int64_t seconds = days * 86400 + hour * 3600 + minute * 60 + second - offsetSeconds;
    return Date::fromTimeIntervalSince1970(static_cast<double>(seconds) + fraction);
}

}  // namespace zolvat
