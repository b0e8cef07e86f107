/*
 * Pins down the JSON reader and writer from both sides: which text is accepted and what it
 * becomes, and which exact bytes a value is written as. Text is parsed into a tree that keeps
 * member order and the kind of number, and many checks write that tree out again, so reader and
 * writer also test each other. The same bytes must come from the streaming writer, which is fed
 * piece by piece. On the reading side, chosen arrays go to callbacks instead of the tree, yet
 * syntax, depth and duplicate rules still apply to them.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "base/JSONStreamReader.hpp"
#include "base/JSONStreamWriter.hpp"
#include "base/JSONValue.hpp"

namespace zolvat {
namespace {

TEST(JSONReaderTests, KeepsIntegersAndDoublesApart) {
    // The spelling decides the kind: a fraction or an exponent gives a double even for a whole
    // value, as with 1.0 and 1e2. The last number is 2^64 - 1, too large for a signed 64-bit
    // integer.
    JSONValue value = parseJSON(R"({"a":1,"b":1.0,"c":-7,"d":1e2,"e":18446744073709551615})");
    EXPECT_TRUE(value.find("a")->isInteger());
    EXPECT_EQ(value.find("a")->asInteger(), 1);
    EXPECT_TRUE(value.find("b")->isDouble());
    EXPECT_TRUE(value.find("c")->isInteger());
    EXPECT_TRUE(value.find("d")->isDouble());
    // Beyond int64: kept exactly, neither wrapped nor rounded to a double.
    EXPECT_TRUE(value.find("e")->isUnsignedInteger());
    EXPECT_EQ(value.find("e")->asUnsignedInteger(), UINT64_MAX);
    EXPECT_EQ(writeJSON(*value.find("e")), "18446744073709551615");
    // Unsigned is a fallback and not a second form of small numbers: 7 fits the signed range and
    // becomes an ordinary integer, so equal numbers do not end up as different kinds.
    EXPECT_TRUE(JSONValue(std::uint64_t{7}).isInteger());
    // 1 and 1.0 have the same numeric value but are not equal as JSON values.
    EXPECT_FALSE(*value.find("a") == *value.find("b"));
}

TEST(JSONReaderTests, DuplicateKeysRefusedOnlyWhenAsked) {
    // The repeated key sits in a nested object, so the refusal has to work at any depth and not
    // just at the top level.
    const char* text = R"({"a":1,"n":{"k":1,"k":2}})";
    EXPECT_THROW(parseJSON(text, {.refuseDuplicateKeys = true}), JSONError);
    JSONValue lenient = parseJSON(text);
    EXPECT_EQ(lenient.find("n")->find("k")->asInteger(), 2);
    // The same key in sibling objects is not a duplicate.
    EXPECT_NO_THROW(parseJSON(R"([{"k":1},{"k":2}])", {.refuseDuplicateKeys = true}));
}

TEST(JSONReaderTests, RepeatedKeyKeepsFirstPlaceAndLastValue) {
    // The second a overwrites the value in the place of the first: the order stays a, b while a
    // becomes 3.
    JSONValue value = parseJSON(R"({"a":1,"b":2,"a":3})");
    EXPECT_EQ(writeJSON(value), R"({"a":3,"b":2})");
    // Equality ignores member order, as before.
    EXPECT_EQ(value, parseJSON(R"({"b":2,"a":3})"));
    EXPECT_FALSE(value == parseJSON(R"({"b":2,"c":3})"));
}

// A wide object once cost a scan of its members per member while it was built: a valid 4 MiB
// document took minutes.
TEST(JSONReaderTests, AWideObjectParsesInTimeLinearInItsSize) {
    std::string document = "{";
    // The keys differ through the index, and the loop ends once the text has reached 4 << 20 =
    // 4194304 bytes.
    for (std::size_t i = 0; document.size() < (4u << 20); ++i) {
        document += "\"member-" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    }
    // Turns the comma after the last member into the closing brace, which makes the text valid
    // without a special case in the loop.
    document.back() = '}';
    // Looking for duplicates could bring back a scan per member on its own, so the time is checked
    // with and without it.
    for (bool refuseDuplicateKeys : {false, true}) {
        const auto start = std::chrono::steady_clock::now();
        JSONValue value = parseJSON(document, {.refuseDuplicateKeys = refuseDuplicateKeys});
        const auto elapsed = std::chrono::steady_clock::now() - start;
        // A few seconds at most under the sanitizers on a loaded machine; the quadratic build took minutes.
        EXPECT_LT(elapsed, std::chrono::seconds(30));
        // Writing gives back the same bytes, so speed was not bought by losing or reordering
        // members.
        EXPECT_EQ(writeJSON(value), document);
    }
}

TEST(JSONReaderTests, DepthLimitCountsContainers) {
    // Three nested arrays are allowed and the scalar inside them does not count. The fourth
    // container fails even when it is an empty object, as in the last case.
    JSONReadOptions options{.maximumDepth = 3};
    EXPECT_NO_THROW(parseJSON("[[[1]]]", options));
    EXPECT_THROW(parseJSON("[[[[1]]]]", options), JSONError);
    EXPECT_THROW(parseJSON(R"({"a":{"b":{"c":{}}}})", options), JSONError);
}

TEST(JSONReaderTests, RefusesMalformedInput) {
    // Among these, the byte ff cannot occur in UTF-8, and c3 begins a two-byte sequence that the
    // closing quote cuts off. The text 01 has a leading zero, and 1 2 has a second value after a
    // complete one.
    for (const char* text : {"", "{", "[1,]", "{\"a\":1,}", "nul", "01", "\"\xff\"", "\"\xc3\"", "1 2", "NaN"}) {
        EXPECT_THROW(parseJSON(text), JSONError) << text;
    }
}

TEST(JSONWriterTests, ProducesExactBytesForEachOption) {
    JSONObject object;
    // b is set before a on purpose, and z before y, so that insertion order and sorted order give
    // different bytes at both levels.
    object.set("b", JSONValue(JSONValue::Array{1, 2.5, "x/y"}));
    object.set("a", JSONValue(JSONObject{{"z", nullptr}, {"y", true}}));
    object.set("c", JSONValue(JSONValue::Array{}));
    JSONValue value(object);

    EXPECT_EQ(writeJSON(value), R"({"b":[1,2.5,"x\/y"],"a":{"z":null,"y":true},"c":[]})");
    EXPECT_EQ(writeJSON(value, {.sortedKeys = true}), R"({"a":{"y":true,"z":null},"b":[1,2.5,"x\/y"],"c":[]})");
    EXPECT_EQ(writeJSON(value, {.sortedKeys = true, .escapeSlashes = false}),
              R"({"a":{"y":true,"z":null},"b":[1,2.5,"x/y"],"c":[]})");
    // The layout is fixed to the byte: two spaces per level, a space on both sides of the colon,
    // and an empty array kept on one line.
    EXPECT_EQ(writeJSON(value, {.sortedKeys = true, .prettyPrinted = true}),
              "{\n"
              "  \"a\" : {\n"
              "    \"y\" : true,\n"
              "    \"z\" : null\n"
              "  },\n"
              "  \"b\" : [\n"
              "    1,\n"
              "    2.5,\n"
              "    \"x\\/y\"\n"
              "  ],\n"
              "  \"c\" : []\n"
              "}");
}

TEST(JSONWriterTests, NumberFormsAndEscapes) {
    struct Case {
        double value;
        const char* text;
    };
    // A whole double is written without a fraction, so 100.0 becomes 100, which the reader would
    // take for an integer. 1e16 shows the switch to exponent form, with its plus sign.
    for (const Case& c : std::initializer_list<Case>{
             {100.0, "100"}, {12.5, "12.5"}, {0.1, "0.1"}, {-3.0, "-3"}, {1e16, "1e+16"}, {0.0, "0"}}) {
        EXPECT_EQ(formatJSONNumber(c.value), c.text) << c.value;
    }
    // Quote, backslash, newline and tab have short escapes, other control bytes become a
    // four-digit one, and the two bytes of a non-ASCII letter pass through as they are.
    EXPECT_EQ(writeJSON(JSONValue(std::string("q\"\\\n\t\x01\xc3\xa9"))), "\"q\\\"\\\\\\n\\t\\u0001\xc3\xa9\"");
    // Escapes first and last, with plain text between them.
    EXPECT_EQ(writeJSON(JSONValue(std::string("\"a/b\x1f"))), "\"\\\"a\\/b\\u001f\"");
    EXPECT_THROW(writeJSON(JSONValue(std::numeric_limits<double>::quiet_NaN())), JSONError);
    // JSON has no spelling for infinity, and the refusal must also reach a number inside an array.
    EXPECT_THROW(writeJSON(JSONValue(JSONValue::Array{std::numeric_limits<double>::infinity()})), JSONError);
}

TEST(JSONWriterTests, RoundTripsThroughReader) {
    // The last number is the smallest 64-bit integer. Its magnitude alone does not fit the signed
    // type, so a reader that parsed the digits first and negated afterwards would fail on it.
    const char* text = R"({"a":[1,2.25,"é\/",{"b":false}],"c":null,"d":-9223372036854775808})";
    EXPECT_EQ(writeJSON(parseJSON(text)), text);
}

TEST(JSONWriterTests, AStreamedDocumentHasTheBytesOfItsTree) {
    // The keys z, y, w are out of order, so a subtree handed over whole must still be sorted by
    // the writer when the options ask for it.
    const JSONValue element = parseJSON(R"({"z":[],"y":{"x":"a/b"},"w":[1.5,{}]})");
    const JSONValue tree = parseJSON(R"({"list":[{"z":[],"y":{"x":"a/b"},"w":[1.5,{}]},3,[]],"empty":{},"n":-0.5})");
    for (const JSONWriteOptions& options : {JSONWriteOptions{}, JSONWriteOptions{.prettyPrinted = true},
                                            JSONWriteOptions{.sortedKeys = true, .prettyPrinted = true}}) {
        JSONStreamWriter writer(options);
        writer.beginObject();
        // Given in the order a sorted document needs, which an unsorted tree keeps too.
        if (options.sortedKeys) {
            // Text already produced cannot be reordered, so the caller places the keys itself:
            // empty, list, n when sorted, and list, empty, n as in the tree otherwise.
            writer.key("empty");
            writer.beginObject();
            writer.endObject();
        }
        writer.key("list");
        writer.beginArray();
        writer.value(element);
        writer.integer(3);
        writer.beginArray();
        writer.endArray();
        writer.endArray();
        if (!options.sortedKeys) {
            writer.key("empty");
            writer.beginObject();
            writer.endObject();
        }
        writer.key("n");
        writer.number(-0.5);
        writer.endObject();
        // Taking the text comes after the outermost object is closed. It must match the tree
        // writer byte for byte, including indentation around the spliced element.
        EXPECT_EQ(writer.take(), writeJSON(tree, options)) << options.prettyPrinted << options.sortedKeys;
    }
}

TEST(JSONReaderTests, StreamedArraysAreHandedOverElementByElement) {
    std::vector<std::string> handedOver;
    std::size_t begun = 0;
    // A stream names the path of keys to its array, then gives one callback for the start of the
    // array and one for its elements. Clearing at the start matters: a repeated key begins the
    // array again, and what was handed over before must not remain.
    const std::vector<JSONArrayStream> streams{
        {{"outer", "list"},
         [&] {
             ++begun;
             handedOver.clear();
         },
         [&](JSONValue element, std::size_t index) { handedOver.push_back(std::to_string(index) + writeJSON(element)); }}};

    // Only the array at the path streams; one deeper or beside it stays in the tree.
    const JSONValue document = parseJSON(
        R"({"list":[1],"outer":{"x":{"list":[2]},"list":[{"a":[3]},"s",[4]]}})", {}, streams);
    // An entry is the index followed by the element's JSON, so 2[4] means element 2, the array
    // [4]. Elements arrive whole, and the array inside the first is not split up.
    EXPECT_EQ(handedOver, (std::vector<std::string>{R"(0{"a":[3]})", R"(1"s")", "2[4]"}));
    // The streamed array stays in the tree as an empty one, so its key and place survive while its
    // elements are not held twice.
    EXPECT_EQ(writeJSON(document), R"({"list":[1],"outer":{"x":{"list":[2]},"list":[]}})");

    // A repeated key starts again, as the last value of a repeated key is the document's.
    (void)parseJSON(R"({"outer":{"list":[1,2],"list":[3]}})", {}, streams);
    // One start came from the first document and two from the repeated key in the second.
    EXPECT_EQ(begun, 3u);
    // 03 is index 0 followed by the element 3: the index starts from zero again with the second
    // array.
    EXPECT_EQ(handedOver, (std::vector<std::string>{"03"}));

    // What is not JSON is refused as such, streamed elements or not; so is what the options refuse.
    EXPECT_THROW(parseJSON(R"({"outer":{"list":[1,2]}} x)", {}, streams), JSONError);
    // The containers around the stream count too: the document, outer and list use up the limit of
    // 3, so the first array inside list is already too deep.
    EXPECT_THROW(parseJSON(R"({"outer":{"list":[[[1]]]}})", {.maximumDepth = 3}, streams), JSONError);
    // Both arrays are empty, so the refusal comes from the repeated key itself and not from an
    // element.
    EXPECT_THROW(parseJSON(R"({"outer":{"list":[],"list":[]}})", {.refuseDuplicateKeys = true}, streams), JSONError);
}

}  // namespace
}  // namespace zolvat
