/*
 * Checks that numbers and dates come out as the named locale writes them, comparing against
 * literal strings for en_US and de_DE.
 */
#include "ui/NumberText.hpp"

#include <gtest/gtest.h>

#include "ui/DateText.hpp"

namespace zolvat::ui {
namespace {

TEST(NumberTextTests, FollowsTheLocalesGroupingAndSeparators) {
    EXPECT_EQ(integerText(1204, "en_US"), "1,204");
    EXPECT_EQ(integerText(0, "en_US"), "0");
    EXPECT_EQ(integerText(1204, "de_DE"), "1.204");
    EXPECT_EQ(decimalText(1.25, 0, 3, "en_US"), "1.25");
    EXPECT_EQ(decimalText(1.25, 0, 3, "de_DE"), "1,25");
    // With 0 and 0 the fraction goes, so 87.4 gives "87".
    EXPECT_EQ(decimalText(87.4, 0, 0, "en_US"), "87");
    EXPECT_EQ(decimalText(12.0, 0, 1, "en_US"), "12");
}

TEST(NumberTextTests, DateTimeStyleCarriesDateAndTime) {
    // 2026-12-16T21:47:00Z
    auto text = dateText(Date::fromTimeIntervalSince1970(1797457620), DateTextStyle::dateTime, "en_US", "UTC");
    // Only fragments are matched, leaving the text between date and time free.
    EXPECT_NE(text.find("Dec 16, 2026"), std::string::npos) << text;
    EXPECT_NE(text.find("9:47"), std::string::npos) << text;
}

}  // namespace
}  // namespace zolvat::ui
