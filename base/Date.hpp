#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zolvat {

// A point in wall-clock time: seconds since 2001-01-01T00:00:00Z, with sub-second precision.
struct Date {
    // Seconds between 1970-01-01 and 2001-01-01.
    static constexpr double kReferenceOffset1970 = 978307200.0;

    double timeIntervalSinceReferenceDate = 0;

    constexpr Date() = default;
    constexpr explicit Date(double secondsSinceReferenceDate)
        : timeIntervalSinceReferenceDate(secondsSinceReferenceDate) {}

    static constexpr Date fromTimeIntervalSince1970(double seconds) {
        return Date(seconds - kReferenceOffset1970);
    }
    static Date fromMillisecondsSince1970(std::int64_t milliseconds);

    double timeIntervalSince1970() const { return timeIntervalSinceReferenceDate + kReferenceOffset1970; }
    // Whole milliseconds since 1970, the fraction truncated toward zero.
    std::int64_t millisecondsSince1970() const;
    double timeIntervalSince(Date other) const {
        return timeIntervalSinceReferenceDate - other.timeIntervalSinceReferenceDate;
    }

    // "2026-03-01T08:15:00Z": UTC, whole seconds, the fraction dropped. Dates outside the
    // four-digit years 0001...9999 are written as the nearest end of that range.
    std::string iso8601String() const;
    // True when the date has a four-digit ISO-8601 form (years 0001...9999).
    bool hasISO8601Form() const;
    // Internet date-time in UTC or with an offset. Fractional seconds are accepted only when
    // `allowFractionalSeconds` is set; nullopt for anything else.
    static std::optional<Date> fromISO8601(std::string_view text, bool allowFractionalSeconds = false);

    Date operator+(double seconds) const { return Date(timeIntervalSinceReferenceDate + seconds); }
    Date operator-(double seconds) const { return Date(timeIntervalSinceReferenceDate - seconds); }
    Date& operator+=(double seconds) {
        timeIntervalSinceReferenceDate += seconds;
        return *this;
    }
    auto operator<=>(const Date&) const = default;
    bool operator==(const Date&) const = default;
};

}  // namespace zolvat
