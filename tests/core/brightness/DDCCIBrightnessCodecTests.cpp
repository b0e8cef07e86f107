/*
 * Checks the byte frames that read and set a monitor's luminance over DDC/CI, and the parsing of
 * its replies. Requests are compared byte for byte, and replies are altered one fault at a time to
 * fix which check reports it. Replies that must get past the checksum go through withChecksum, so
 * that the value checks behind it can be reached.
 */
#include "core/brightness/DDCCIBrightnessCodec.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace zolvat {
namespace {

using DDCCodecCase = DDCCIBrightnessCodecError::Case;

// Fails if nothing is thrown or the kind differs. Another exception type is not caught here and
// reaches GoogleTest, which reports it as a failure.
void expectBrightnessCodecError(const std::function<void()>& operation, DDCCodecCase expected) {
    try {
        operation();
        ADD_FAILURE() << "no error";
    } catch (const DDCCIBrightnessCodecError& error) {
        EXPECT_EQ(error.kind(), expected) << error.what();
    }
}

// A reply that parses to 50 of 100. The last byte is the XOR of 0x50 and the ten bytes before it,
// as withChecksum computes it.
const Bytes kValidReply{0x6E, 0x88, 0x02, 0x00, 0x10, 0x00, 0x00, 0x64, 0x00, 0x32, 0xF2};

// Works on its own copy and needs at least 11 bytes: it reads indexes 0 to 9 and overwrites index
// 10, so callers put a 0 there.
Bytes withChecksum(Bytes reply) {
    std::uint8_t checksum = 0x50;
    for (std::size_t i = 0; i < 10; ++i) checksum ^= reply[i];
    reply[10] = checksum;
    return reply;
}

TEST(DDCCIBrightnessCodecTests, RequestFrames) {
    EXPECT_EQ(DDCCIBrightnessCodec::makeLuminanceReadRequest(), (Bytes{0x51, 0x82, 0x01, 0x10, 0xAC}));
    EXPECT_EQ(DDCCIBrightnessCodec::makeLuminanceWriteRequest(0, 100), (Bytes{0x51, 0x84, 0x03, 0x10, 0x00, 0x00, 0xA8}));
    EXPECT_EQ(DDCCIBrightnessCodec::makeLuminanceWriteRequest(50, 100), (Bytes{0x51, 0x84, 0x03, 0x10, 0x00, 0x32, 0x9A}));
    // Two different non-zero bytes show that the high byte goes first. The maximum serves to check
    // the value and does not appear in the frame.
    EXPECT_EQ(DDCCIBrightnessCodec::makeLuminanceWriteRequest(0x0123, 0x0123), (Bytes{0x51, 0x84, 0x03, 0x10, 0x01, 0x23, 0x8A}));
    expectBrightnessCodecError([] { DDCCIBrightnessCodec::makeLuminanceWriteRequest(0, 0); }, DDCCodecCase::invalidMaximumValue);
    // A value equal to the maximum is allowed, as in the line with 0x0123 above; one more is
    // refused.
    expectBrightnessCodecError([] { DDCCIBrightnessCodec::makeLuminanceWriteRequest(101, 100); }, DDCCodecCase::invalidValueRange);
}

TEST(DDCCIBrightnessCodecTests, FractionsRoundHalfAwayFromZeroAndRefuseOutOfRange) {
    struct Case_ {
        double fraction;
        std::uint8_t low;
    };
    // 0.125 of 100 is 12.5 and becomes 13, where rounding to even would give 12. Negative zero
    // passes as 0. Index 5 is the low byte of the value.
    for (Case_ c : {Case_{0.125, 13}, Case_{-0.0, 0}, Case_{1.0, 100}}) {
        EXPECT_EQ(DDCCIBrightnessCodec::makeNormalizedLuminanceWriteRequest(c.fraction, 100)[5], c.low) << c.fraction;
    }
    // 1.0000001 of 100 would round to a valid 100, so the range has to be checked on the fraction,
    // before rounding.
    for (double bad : {std::nan(""), -0.01, 1.0000001, double(INFINITY)}) {
        expectBrightnessCodecError([=] { DDCCIBrightnessCodec::makeNormalizedLuminanceWriteRequest(bad, 100); }, DDCCodecCase::invalidNormalizedValue);
    }
    expectBrightnessCodecError([] { DDCCIBrightnessCodec::makeNormalizedLuminanceWriteRequest(0.5, 0); }, DDCCodecCase::invalidMaximumValue);
}

TEST(DDCCIBrightnessCodecTests, RepliesAreCheckedInOrder) {
    EXPECT_EQ(DDCCIBrightnessCodec::parseLuminanceReply(kValidReply), (DDCCIBrightnessReading{50, 100}));
    EXPECT_DOUBLE_EQ(DDCCIBrightnessCodec::parseLuminanceReply(kValidReply).normalizedValue(), 0.5);

    // The length must match exactly: one byte fewer or one more is refused before the contents
    // matter.
    Bytes shorter(kValidReply.begin(), kValidReply.end() - 1);
    Bytes longer = kValidReply;
    longer.push_back(0);
    expectBrightnessCodecError([&] { DDCCIBrightnessCodec::parseLuminanceReply(shorter); }, DDCCodecCase::invalidReplyLength);
    expectBrightnessCodecError([&] { DDCCIBrightnessCodec::parseLuminanceReply(longer); }, DDCCodecCase::invalidReplyLength);

    // Each byte changed on its own fails with the error of its own check.
    const std::vector<DDCCodecCase> byByte = {DDCCodecCase::invalidReplyAddress,    DDCCodecCase::invalidPayloadLength, DDCCodecCase::invalidReplyCommand,
                                      DDCCodecCase::displayReportedFailure, DDCCodecCase::unsupportedFeature,   DDCCodecCase::unsupportedFeatureType,
                                      DDCCodecCase::invalidChecksum,        DDCCodecCase::invalidChecksum,      DDCCodecCase::invalidChecksum,
                                      DDCCodecCase::invalidChecksum,        DDCCodecCase::invalidChecksum};
    // Flipping one bit also breaks the checksum, so the specific errors for the first six bytes
    // prove that those checks run before the checksum check.
    for (std::size_t i = 0; i < kValidReply.size(); ++i) {
        Bytes changed = kValidReply;
        changed[i] ^= 0x01;
        expectBrightnessCodecError([&] { DDCCIBrightnessCodec::parseLuminanceReply(changed); }, byByte[i]);
    }

    // Bytes 3 and 4 are both wrong, and the failure reported by the display takes precedence over
    // the wrong feature.
    Bytes failureAndWrongFeature = kValidReply;
    failureAndWrongFeature[3] = 0x01;
    failureAndWrongFeature[4] = 0x12;
    expectBrightnessCodecError([&] { DDCCIBrightnessCodec::parseLuminanceReply(failureAndWrongFeature); }, DDCCodecCase::displayReportedFailure);

    // Correct checksums let these replies reach the value checks: a maximum of 0 is refused, and
    // so is 0x65 (101) against a maximum of 0x64 (100). Equal values pass.
    expectBrightnessCodecError([] { DDCCIBrightnessCodec::parseLuminanceReply(withChecksum({0x6E, 0x88, 0x02, 0, 0x10, 0, 0, 0, 0, 0, 0})); },
                     DDCCodecCase::invalidValueRange);
    expectBrightnessCodecError([] { DDCCIBrightnessCodec::parseLuminanceReply(withChecksum({0x6E, 0x88, 0x02, 0, 0x10, 0, 0, 0x64, 0, 0x65, 0})); },
                     DDCCodecCase::invalidValueRange);
    EXPECT_EQ(DDCCIBrightnessCodec::parseLuminanceReply(withChecksum({0x6E, 0x88, 0x02, 0, 0x10, 0, 0, 0x64, 0, 0x64, 0})),
              (DDCCIBrightnessReading{100, 100}));
}

}  // namespace
}  // namespace zolvat
