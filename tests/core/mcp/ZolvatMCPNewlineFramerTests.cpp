#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/mcp/ZolvatMCPNewlineFramer.hpp"
#include "core/mcp/ZolvatMCPWireError.hpp"
#include "tests/support/ThrownCase.hpp"

namespace zolvat {
namespace {

using FramerCase = ZolvatMCPWireError::Case;
using Lines = std::vector<std::string>;

std::optional<FramerCase> framingFailure(ZolvatMCPNewlineFramer& framer, const std::string& chunk) {
    return testing::thrownCase<ZolvatMCPWireError>([&] { framer.append(chunk); });
}

TEST(ZolvatMCPNewlineFramerTests, CutsLinesAcrossChunksAndDropsOneCarriageReturn) {
    ZolvatMCPNewlineFramer framer;
    EXPECT_EQ(framer.append("{\"a\":1}\r\n{\"b\""), (Lines{"{\"a\":1}"}));
    EXPECT_EQ(framer.append(""), Lines{});
    EXPECT_EQ(framer.append(":2}\n"), (Lines{"{\"b\":2}"}));
    // A carriage return inside a line, or a second one before the LF, stays part of it.
    EXPECT_EQ(framer.append("a\rb\r\r\n"), (Lines{"a\rb\r"}));
    EXPECT_NO_THROW(framer.finish());
}

TEST(ZolvatMCPNewlineFramerTests, RefusesEmptyLinesAndLosesTheRestOfTheChunk) {
    ZolvatMCPNewlineFramer framer;
    EXPECT_EQ(framingFailure(framer, "\r\n"), FramerCase::emptyFrame);
    EXPECT_EQ(framingFailure(framer, "one\ntwo\n\nthree\n"), FramerCase::emptyFrame);
    // The framer keeps working afterwards with an empty buffer.
    EXPECT_EQ(framer.append("four\n"), (Lines{"four"}));
}

TEST(ZolvatMCPNewlineFramerTests, BoundsALineAt65536BytesBeforeItsLineFeed) {
    ZolvatMCPNewlineFramer framer;
    std::string longest(65536, 'x');
    EXPECT_EQ(framer.append(longest + "\n"), (Lines{longest}));

    // The 65,537th byte fails at once, without waiting for a line feed.
    EXPECT_NO_THROW(framer.append(longest));
    EXPECT_EQ(framingFailure(framer, "y"), FramerCase::frameTooLarge);
    EXPECT_TRUE(framer.buffer.empty());

    // A trailing carriage return counts until the line feed removes it.
    EXPECT_EQ(framingFailure(framer, longest + "\r\n"), FramerCase::frameTooLarge);
}

TEST(ZolvatMCPNewlineFramerTests, RefusesALastLineWithoutLineFeed) {
    ZolvatMCPNewlineFramer framer;
    framer.append("{\"jsonrpc\":\"2.0\"}");
    try {
        framer.finish();
        FAIL() << "finish accepted an unterminated line";
    } catch (const ZolvatMCPWireError& error) {
        EXPECT_EQ(error.kind(), FramerCase::malformedJSON);
    }
    EXPECT_NO_THROW(framer.finish());
}

}  // namespace
}  // namespace zolvat
