/*
 * Feeds literal JSON texts to the scanner's validate call and compares the error case it throws,
 * or the absence of one, with the expected outcome. A small helper turns a throw into an optional,
 * so acceptance and refusal are checked the same way. The texts probe the grammar, keys repeated
 * within one object, and nesting depth. No state passes between the tests.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/mcp/ZolvatMCPStrictJSONScanner.hpp"
#include "core/mcp/ZolvatMCPWireError.hpp"
#include "tests/support/ThrownCase.hpp"

namespace zolvat {
namespace {

using ScannerCase = ZolvatMCPWireError::Case;

// Gives nullopt when validate throws nothing, otherwise the case of the ZolvatMCPWireError. The
// nesting tests count against the default limit of 16.
std::optional<ScannerCase> scan(const std::string& text, std::size_t depth = 16) {
    return testing::thrownCase<ZolvatMCPWireError>([&] { ZolvatMCPStrictJSONScanner::validate(text, depth); });
}

// nestedArrays(2, "1") gives [[1]]; without an innermost text the deepest array is empty.
std::string nestedArrays(int levels, const std::string& innermost = "") {
    return std::string(levels, '[') + innermost + std::string(levels, ']');
}

TEST(ZolvatMCPStrictJSONScannerTests, AcceptsOneValueWithSurroundingWhitespace) {
    for (const char* text : {"{}", " \t\r\n{\"a\" : [1, 2.5, -0, 0.5e-3, 1E+2, true, false, null]}\n", "\"text\"",
                             "[\"\\u00e9\\ud83d\\ude00\\/\\b\\f\\n\\r\\t\\\"\\\\\"]", "-12", "{\"a\":{}, \"b\":[]}"}) {
        EXPECT_EQ(scan(text), std::nullopt) << text;
    }
}

TEST(ZolvatMCPStrictJSONScannerTests, RefusesWhatTheGrammarDoesNot) {
    // Some texts fail on a single detail: a raw tab within a string, a surrogate escape without
    // its partner, or the byte 0xff, which cannot occur in UTF-8.
    for (const char* text : {"", "   ", "-", "1.", ".5", "1e", "01", "+1", "[1,]", "{\"a\":1,}", "{\"a\" 1}", "{a:1}",
                             "[1 2]", "tru", "nul", "True", "{} {}", "[", "\"open", "\"tab\there\"", "\"\\x\"",
                             "\"\\u12g4\"", "\"\\ud800\"", "\"\\udc00\"", "\"\\ud800\\u0041\"", "\"\xff\"", "'a'",
                             "{\"a\":1}x"}) {
        EXPECT_EQ(scan(text), ScannerCase::malformedJSON) << text;
    }
}

TEST(ZolvatMCPStrictJSONScannerTests, RefusesRepeatedKeysAsDecodedText) {
    EXPECT_EQ(scan(R"({"jsonrpc":"2.0","jsonrpc":"2.0"})"), ScannerCase::duplicateJSONKey);
    EXPECT_EQ(scan(R"({"jsonrpc":"2.0","\u006asonrpc":"2.0"})"), ScannerCase::duplicateJSONKey);
    // A precomposed letter and its decomposed spelling are one key.
    EXPECT_EQ(scan("{\"caf\xc3\xa9\":1,\"cafe\xcc\x81\":2}"), ScannerCase::duplicateJSONKey);
    // Keys count per object; the same key in two objects is fine.
    EXPECT_EQ(scan(R"({"a":{"b":1},"c":{"b":2}})"), std::nullopt);
    EXPECT_EQ(scan(R"({"a":1,"A":2})"), std::nullopt);
}

TEST(ZolvatMCPStrictJSONScannerTests, CountsEveryValueTowardTheDepth) {
    // Sixteen levels of containers, the innermost empty, pass; anything inside the sixteenth fails.
    EXPECT_EQ(scan(nestedArrays(16)), std::nullopt);
    // The number sits inside sixteen arrays and so counts as a seventeenth level, although it is
    // no container.
    EXPECT_EQ(scan(nestedArrays(16, "1")), ScannerCase::maximumJSONDepthExceeded);
    EXPECT_EQ(scan(nestedArrays(15, "1")), std::nullopt);
    // Here the empty object is itself the sixteenth level; giving it a member, as in the next
    // check, adds the seventeenth.
    EXPECT_EQ(scan(nestedArrays(15, "{}")), std::nullopt);
    EXPECT_EQ(scan(nestedArrays(15, "{\"a\":1}")), ScannerCase::maximumJSONDepthExceeded);
    EXPECT_EQ(scan(nestedArrays(17)), ScannerCase::maximumJSONDepthExceeded);
    // A lone number already needs a depth of one, so a limit of zero refuses it.
    EXPECT_EQ(scan("1", 0), ScannerCase::maximumJSONDepthExceeded);
    // Depth is checked before the rest of the text is read.
    EXPECT_EQ(scan(std::string(40, '[')), ScannerCase::maximumJSONDepthExceeded);
}

}  // namespace
}  // namespace zolvat
