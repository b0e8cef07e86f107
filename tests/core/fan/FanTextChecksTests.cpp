/*
 * Pins which characters a model name may hold and the bounds on its length.
 */
#include "core/fan/FanTextChecks.hpp"

#include <gtest/gtest.h>

namespace zolvat {
namespace {

TEST(FanTextChecksTests, ModelAlphabet) {
    // Empty text holds no bad character, so refusing it falls to the length check below.
    EXPECT_FALSE(containsDisallowedModelCharacter(""));
    EXPECT_FALSE(containsDisallowedModelCharacter("Mac16,6-b.1_x"));
    for (const char* text : {"Mac 16", "Mac/16", "Mac\xC3\xA9", "a:b"}) {
        EXPECT_TRUE(containsDisallowedModelCharacter(text)) << text;
    }
    EXPECT_TRUE(isBoundedModelIdentifier(std::string(32, 'M'), 32));
    EXPECT_FALSE(isBoundedModelIdentifier(std::string(33, 'M'), 32));
    EXPECT_FALSE(isBoundedModelIdentifier("", 32));
}

}  // namespace
}  // namespace zolvat
