/*
 * Checks how URL is built from paths and from text, how it passes through JSON, and how file URLs
 * are standardized and turned back into paths. Paths are percent-encoded on the way in and decoded
 * by filePath, while text is kept as given or refused with nullopt.
 */
#include "base/URL.hpp"

#include <gtest/gtest.h>

namespace zolvat {
namespace {

TEST(URLTests, FileURLsPercentEncodeWhatAPathCannotHold) {
    // Encoding works byte by byte: the accented letter is two bytes in UTF-8 and becomes %C3%A9.
    EXPECT_EQ(URL::fileURLWithPath("/Users/ada/My Files/r\xC3\xA9sum\xC3\xA9.pdf").absoluteString(),
              "file:///Users/ada/My%20Files/r%C3%A9sum%C3%A9.pdf");
    EXPECT_EQ(URL::fileURLWithPath("/tmp/a-b_c.~d/x+y=z@1:2").absoluteString(), "file:///tmp/a-b_c.~d/x+y=z@1:2");
    // A bare % would read as the start of an escape, and # or ? would begin a fragment or a query.
    EXPECT_EQ(URL::fileURLWithPath("/a%b#c?d").absoluteString(), "file:///a%25b%23c%3Fd");
}

TEST(URLTests, TextFormIsKeptAsItIsAndRefusedWhenBlankOrSpaced) {
    EXPECT_EQ(URL::fromString("https://example.com/a?b=1")->absoluteString(), "https://example.com/a?b=1");
    EXPECT_EQ(URL::fromString(""), std::nullopt);
    EXPECT_EQ(URL::fromString("file:///a b"), std::nullopt);
    EXPECT_EQ(URL::fromString("file:///a\nb"), std::nullopt);

    URL url = URL::fileURLWithPath("/tmp/x");
    EXPECT_EQ(encodeJSON(url, {}, JSONWriteOptions{false, false, false}), R"("file:///tmp/x")");
    EXPECT_EQ(decodeJSON<URL>(R"("file:///tmp/x")"), url);
    try {
        // An empty string is valid JSON, so the refusal has to come from the URL type.
        decodeJSON<URL>(R"("")");
        FAIL() << "an empty URL was read";
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.kind(), DecodingError::Case::dataCorrupted);
        EXPECT_EQ(error.debugDescription(), "Invalid URL string.");
    }
}

TEST(URLTests, FileURLsStandardizeTheirDotSegments) {
    struct Case {
        const char* given;
        const char* standardized;
    };
    // Going up from the root stays at the root, doubled slashes merge, a final slash stays and
    // localhost is dropped. Other schemes are left untouched.
    for (const Case& c : {Case{"file:///tmp/./a/../b.txt", "file:///tmp/b.txt"}, Case{"file:///tmp/..", "file:///"},
                          Case{"file:///../../x", "file:///x"}, Case{"file:///tmp//dest/", "file:///tmp/dest/"},
                          Case{"file://localhost/My%20Files/a", "file:///My%20Files/a"},
                          Case{"https://example.com/a/../b", "https://example.com/a/../b"}}) {
        EXPECT_EQ(URL::fromString(c.given)->standardized().absoluteString(), c.standardized) << c.given;
    }
    EXPECT_EQ(URL::fromString("FILE:///a%20b")->filePath(), "/a b");
    EXPECT_EQ(URL::fromString("https://example.com/a")->filePath(), std::nullopt);
    // A file URL that names another host has no local path.
    EXPECT_EQ(URL::fromString("file://server/a")->filePath(), std::nullopt);
    // The folder's final slash is not doubled, and the appended part is encoded as well.
    EXPECT_EQ(URL::fileURLWithPath("/dest/").appendingPath("sub/a b.txt").absoluteString(), "file:///dest/sub/a%20b.txt");
}

}  // namespace
}  // namespace zolvat
