/*
 * Checks how parsePropertyList reads XML and binary lists, and that bad input gives an empty
 * result instead of a wrong value or an ended process. Each test builds its own input, parses it
 * and reads the result through accessors such as boolean(), which give a null pointer when the
 * value is of another kind. The tests share no state beyond one constant XML text, so they can run
 * in any order.
 */
#include "platform/PropertyList.hpp"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdlib>

#include "base/ByteText.hpp"

namespace zolvat::platform {
namespace {

// The text begins right behind the raw string's parenthesis because an XML declaration may stand
// only at the very start of a document.
constexpr std::string_view kXML = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>flag</key><true/>
  <key>count</key><integer>-5</integer>
  <key>big</key><integer>3000000000</integer>
  <key>watts</key><real>1.5</real>
  <key>text</key><string>true</string>
  <key>when</key><date>2001-01-01T00:01:40Z</date>
  <key>list</key><array><integer>1</integer><false/></array>
</dict>
</plist>
)";

TEST(PropertyListTests, ReadsXMLKeepingKindsApart) {
    auto value = parsePropertyList(kXML);
    ASSERT_TRUE(value);
    const auto* top = value->dictionary();
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(*top->at("flag").boolean(), true);
    EXPECT_EQ(*top->at("count").integer(), -5);
    // 3000000000 is above 2147483647, so a reader that narrowed integers to 32 signed bits would
    // fail here.
    EXPECT_EQ(*top->at("big").integer(), 3000000000);
    EXPECT_EQ(*top->at("watts").real(), 1.5);
    // The string holds the word "true" but must not pass for the boolean; only the element's kind
    // counts.
    EXPECT_EQ(top->at("text").boolean(), nullptr);
    EXPECT_EQ(*top->at("text").string(), "true");
    // Date counts seconds from the start of 2001 in UTC, so one minute and forty seconds past it
    // is 100.
    EXPECT_EQ(*top->at("when").date(), Date(100));
    EXPECT_EQ(top->at("list").array()->size(), 2u);
}

TEST(PropertyListTests, ReadsBinaryAndRefusesNonsense) {
    plist_t dict = plist_new_dict();
    // The dictionary takes ownership of each item set in it, so the one plist_free below releases
    // them all.
    plist_dict_set_item(dict, "Label", plist_new_string("x"));
    plist_dict_set_item(dict, "on", plist_new_bool(1));
    char* binary = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(dict, &binary, &length);
    plist_free(dict);
    // Binary lists contain zero bytes, so the view needs the explicit length. The buffer is freed
    // before the value is read, which means the parsed value must not point into its input.
    auto value = parsePropertyList(std::string_view(binary, length));
    std::free(binary);
    ASSERT_TRUE(value);
    EXPECT_EQ(*value->dictionary()->at("Label").string(), "x");
    EXPECT_EQ(*value->dictionary()->at("on").boolean(), true);

    for (std::string_view junk : {std::string_view(""), std::string_view("{not a plist"),
                                  std::string_view("bplist00garbage"), std::string_view("<plist><dict><key>a")}) {
        EXPECT_FALSE(parsePropertyList(junk)) << junk;
    }
}

// The library aborts the process on a text holding U+0000; such a list must be a refusal.
TEST(PropertyListTests, RefusesATextHoldingANullCharacterInsteadOfAborting) {
    // The decoded bytes stay alive in a local until the parse has returned, as textView only looks
    // at them. The hex must be valid, since the decoding result is dereferenced unchecked.
    auto parsedHex = [](std::string_view hex) {
        Bytes bytes = *hexDecoded(hex);
        return parsePropertyList(textView(bytes));
    };
    // Binary {"k": "é-b"}, written by another tool, reads as usual.
    auto plain = parsedHex("62706c6973743030d10102516b6300e9002d0062080b0d00000000000001010000000000000003"
                           "00000000000000000000000000000014");
    ASSERT_TRUE(plain);
    // The UTF-16 text comes back as UTF-8. The hyphen also ends the hex escape: a "b" directly
    // after \xa9 would be read as one more hex digit.
    EXPECT_EQ(*plain->dictionary()->at("k").string(), "\xc3\xa9-b");
    for (std::string_view hex : {
             // {"k": "é\0b"}: a UTF-16 value
             "62706c6973743030d10102516b6300e900000062080b0d0000000000000101000000000000000300000000000000000000000000000014",
             // {"é\0b": "v"}: a UTF-16 key
             "62706c6973743030d101026300e9000000625176080b120000000000000101000000000000000300000000000000000000000000000014",
             // fifteen "é" then U+0000: a length in its own integer object
             "62706c6973743030d10102516b6f101000e900e900e900e900e900e900e900e900e900e900e900e900e900e900e90000080b0d00000000"
             "00000101000000000000000300000000000000000000000000000030",
         }) {
        EXPECT_FALSE(parsedHex(hex)) << hex;
    }
    // XML admits no NUL byte at all.
    EXPECT_FALSE(parsePropertyList(std::string_view("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>k</key>"
                                                    "<string>a\0b</string></dict></plist>",
                                                    95)));
}

TEST(PropertyListTests, RefusesDatesOutsideWhatTheLibraryCanHold) {
    auto dated = [](const char* date) {
        return parsePropertyList(std::string("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>when</key><date>") +
                                 date + "</date></dict></plist>");
    };
    // The limits are those of a signed 32-bit count of seconds from 2001. 03:14:06 is 2147483646
    // and still fits, while 03:14:08 would be 2147483648 and is refused. At the lower end 20:45:53
    // is -2147483647, and 20:45:51 would be -2147483649.
    EXPECT_EQ(*dated("2069-01-19T03:14:06Z")->dictionary()->at("when").date(), Date(2147483646));
    EXPECT_EQ(*dated("1932-12-13T20:45:53Z")->dictionary()->at("when").date(), Date(-2147483647));
    for (const char* outside : {"2100-01-01T00:00:00Z", "1900-01-01T00:00:00Z", "2069-01-19T03:14:08Z",
                                "1932-12-13T20:45:51Z"}) {
        EXPECT_FALSE(dated(outside)) << outside;
    }
}

}  // namespace
}  // namespace zolvat::platform
