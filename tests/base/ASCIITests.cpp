#include "base/ASCII.hpp"

#include <gtest/gtest.h>

namespace zolvat {
namespace {

TEST(ASCIITests, LowersOnlyTheLettersAToZ) {
    const struct {
        std::string text;
        std::string expected;
    } cases[]{
        {"7F3A-BC9D-Ee", "7f3a-bc9d-ee"},
        {"@AZ[`az{", "@az[`az{"},                // the neighbours of both letter ranges stay
        {"\xC3\x89T\xC3\x89", "\xC3\x89t\xC3\x89"},  // bytes above ASCII are kept as they are
        {std::string("A\0B", 3), std::string("a\0b", 3)},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(asciiLowercased(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace zolvat
