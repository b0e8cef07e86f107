/*
 * Pins the exact bytes of the canonical JSON encoding, which leases are signed over, and its limit
 * of 32768 bytes.
 */
#include "companion/ZolvatCompanionCanonicalJSON.hpp"

#include <gtest/gtest.h>

#include "companion/ZolvatCompanionProtocol.hpp"

namespace zolvat {
namespace {

TEST(ZolvatCompanionCanonicalJSONTests, SizeIsBoundedToOneMessage) {
    // A string document is its text plus two quotes.
    EXPECT_EQ(ZolvatCompanionCanonicalJSON::encode(std::string(32766, 'a')).size(), 32768u);
    // 32767 letters and two quotes make 32769 bytes, one past the limit.
    try {
        ZolvatCompanionCanonicalJSON::encode(std::string(32767, 'a'));
        ADD_FAILURE();
    } catch (const ZolvatCompanionModelError& error) {
        EXPECT_EQ(error.kind(), ZolvatCompanionModelError::Case::oversized);
    }
}

TEST(ZolvatCompanionCanonicalJSONTests, OneByteFormForEveryValue) {
    // The keys go in as z, a, m, id and must come out sorted, in the nested object too.
    JSONObject object;
    object.set("z", JSONValue(JSONObject{{"b", 1}, {"a", "x/y"}}));
    object.set("a", "\xC3\xA9\"\\");
    // 32 bytes of 0xff are ten groups of three and two bytes over: 42 slashes, then 8 and one
    // padding sign, with no slash escaped.
    object.set("m", JSONValue(encodeToJSONValue(Bytes(32, 0xff))));
    object.set("id", encodeToJSONValue(*UUID::fromString("6f1c3e0a-2b4d-4e8f-9a7b-1c2d3e4f5a6b")));
    Bytes bytes = ZolvatCompanionCanonicalJSON::encodeValue(JSONValue(object));
    EXPECT_EQ(stringFromBytes(bytes),
              "{\"a\":\"\xC3\xA9\\\"\\\\\",\"id\":\"6F1C3E0A-2B4D-4E8F-9A7B-1C2D3E4F5A6B\","
              "\"m\":\"//////////////////////////////////////////8=\",\"z\":{\"a\":\"x/y\",\"b\":1}}");
    EXPECT_EQ(ZolvatCompanionCanonicalJSON::encodeValue(parseJSON(stringFromBytes(bytes))), bytes);
}

}  // namespace
}  // namespace zolvat
