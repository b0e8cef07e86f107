/*
 * Shows that the hardware envelope is plain data, coded without any check of its numbers, and
 * tests the limits of the text checks for type codes, models and builds.
 */
#include "core/fan/FanHardwareEnvelope.hpp"

#include <gtest/gtest.h>

#include "core/fan/FanTextChecks.hpp"

namespace zolvat {
namespace {

TEST(FanHardwareEnvelopeTests, AnyEnvelopeSurvivesCodingUnchecked) {
    // Both fans have index 1, one has a negative minimum and the other a maximum below its
    // minimum. Coding must keep such values, so any judgement has to happen elsewhere.
    FanHardwareEnvelope envelope{"Mac16,1", {{1, -5, 6000, 2000}, {1, 1200, 1000, 0}}};
    EXPECT_EQ(decodeJSON<FanHardwareEnvelope>(encodeJSON(envelope)), envelope);
    EXPECT_EQ(encodeJSON(FanHardwareEnvelope{"M", {{0, 1, 2, 3}}}),
              R"({"modelIdentifier":"M","fans":[{"index":0,"minimumRPM":1,"maximumRPM":2,"currentRPM":3}]})");
    auto decoded = decodeJSON<FanHardwareEnvelope>(
        R"({"modelIdentifier":"M","fans":[{"index":0,"minimumRPM":1,"maximumRPM":2,"currentRPM":3,"x":1}]})");
    EXPECT_EQ(decoded.fans.at(0).currentRPM, 3);
    // An unknown key is ignored, but a missing currentRPM is an error and does not become zero.
    EXPECT_THROW(decodeJSON<FanHardwareEnvelope>(
                     R"({"modelIdentifier":"M","fans":[{"index":0,"minimumRPM":1,"maximumRPM":2}]})"),
                 DecodingError);
}

TEST(FanTextChecksTests, ByteClasses) {
    EXPECT_FALSE(containsNonPrintableASCII(""));
    // The tilde is the last printable ASCII character; the next one, 0x7F, is refused.
    EXPECT_FALSE(containsNonPrintableASCII("ui8 ~"));
    EXPECT_TRUE(containsNonPrintableASCII("a\x7F"));
    EXPECT_TRUE(containsNonPrintableASCII("\xC3\xA9"));
    EXPECT_FALSE(containsDisallowedStrictModelCharacter("Mac16,1"));
    EXPECT_TRUE(containsDisallowedStrictModelCharacter("Mac16-1"));
    // An empty model passes this check, so a caller that needs a non-empty one must test for that
    // separately.
    EXPECT_FALSE(containsDisallowedStrictModelCharacter(""));
    EXPECT_TRUE(isValidBuildIdentifier("19"));
    EXPECT_TRUE(isValidBuildIdentifier(std::string(32, 'a')));
    EXPECT_FALSE(isValidBuildIdentifier(std::string(33, 'a')));
    EXPECT_FALSE(isValidBuildIdentifier(""));
    EXPECT_FALSE(isValidBuildIdentifier("1 2"));
}

}  // namespace
}  // namespace zolvat
