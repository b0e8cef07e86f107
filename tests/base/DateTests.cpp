/*
 * Checks how a date, held as seconds from the start of 2001, converts to and from ISO 8601 text
 * and milliseconds since 1970. Both conversions drop detail finer than their unit. Reading is
 * strict and gives an empty result for bad text, while writing clamps to the years it can express.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "base/Date.hpp"

namespace zolvat {
namespace {

TEST(DateTests, ISO8601WritesWholeSecondsUTC) {
    struct Case {
        double sinceReference;
        const char* text;
    };
    // Fractions are floored, not cut towards zero: -0.5 belongs to the last second of 2000, where
    // cutting would give midnight of 2001.
    for (const Case& c : std::initializer_list<Case>{
             {0.0, "2001-01-01T00:00:00Z"},
             {0.999, "2001-01-01T00:00:00Z"},
             {-0.5, "2000-12-31T23:59:59Z"},
             {-978307200.0, "1970-01-01T00:00:00Z"},
             {794045700.0, "2026-03-01T08:15:00Z"},
             {-31622400.0, "2000-01-01T00:00:00Z"},
         }) {
        EXPECT_EQ(Date(c.sinceReference).iso8601String(), c.text) << c.sinceReference;
        auto back = Date::fromISO8601(c.text);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->timeIntervalSinceReferenceDate, std::floor(c.sinceReference));
    }
}

TEST(DateTests, ISO8601RangeIsFourDigitYears) {
    Date last = *Date::fromISO8601("9999-12-31T23:59:59Z");
    EXPECT_TRUE(last.hasISO8601Form());
    // One second later is year 10000, which no longer fits four digits.
    EXPECT_FALSE((last + 1).hasISO8601Form());
    EXPECT_FALSE(Date(1e300).hasISO8601Form());
    EXPECT_FALSE(Date(std::nan("")).hasISO8601Form());
    // Writing never overflows: out-of-range dates come out at the nearest end.
    EXPECT_EQ(Date(1e300).iso8601String(), "9999-12-31T23:59:59Z");
    EXPECT_EQ(Date(-1e300).iso8601String(), "0001-01-01T00:00:00Z");
}

TEST(DateTests, ISO8601Reading) {
    EXPECT_EQ(Date::fromISO8601("2026-03-01T09:15:00+01:00"), Date::fromISO8601("2026-03-01T08:15:00Z"));
    EXPECT_EQ(Date::fromISO8601("2024-02-29T00:00:00Z")->iso8601String(), "2024-02-29T00:00:00Z");
    // Fractions are allowed here, so "00.Z" fails for having no digits after the point and not
    // because of the setting.
    for (const char* bad : {"2023-02-29T00:00:00Z", "2026-03-01T08:15:00", "2026-03-01 08:15:00Z", "2026-13-01T00:00:00Z",
                            "2026-03-01T24:00:00Z", "2026-03-01T08:15:00.Z", "2026-03-01T08:15:00Zx", ""}) {
        EXPECT_FALSE(Date::fromISO8601(bad, true)) << bad;
    }
    // A fraction is refused unless the caller asks for it.
    EXPECT_FALSE(Date::fromISO8601("2026-03-01T08:15:00.25Z"));
    EXPECT_EQ(Date::fromISO8601("2026-03-01T08:15:00.25Z", true), *Date::fromISO8601("2026-03-01T08:15:00Z") + 0.25);
}

TEST(DateTests, MillisecondsSince1970) {
    EXPECT_EQ(Date::fromMillisecondsSince1970(1772352900750).millisecondsSince1970(), 1772352900750);
    // 1000.9 milliseconds becomes 1000, so the conversion must not round to the nearest.
    EXPECT_EQ(Date::fromTimeIntervalSince1970(1.0009).millisecondsSince1970(), 1000);
    EXPECT_EQ(Date::fromMillisecondsSince1970(0).timeIntervalSinceReferenceDate, -Date::kReferenceOffset1970);
    // Every whole millisecond survives the round trip through the double form.
    for (std::int64_t ms = 1772352900000; ms < 1772352902000; ++ms) {
        // Most thousandths are not exact in binary, so simply flooring the stored value could come
        // out one millisecond low.
        ASSERT_EQ(Date::fromMillisecondsSince1970(ms).millisecondsSince1970(), ms);
    }
    // Crosses 1970, so negative counts have to survive as well.
    for (std::int64_t ms = -5000; ms < 5000; ++ms) {
        ASSERT_EQ(Date::fromMillisecondsSince1970(ms).millisecondsSince1970(), ms);
    }
}

}  // namespace
}  // namespace zolvat
