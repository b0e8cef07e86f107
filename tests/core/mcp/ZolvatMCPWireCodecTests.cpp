/*
 * Checks the codec that turns one line of JSON-RPC text into an inbound message, and JSON values
 * back into text. Small builders splice a fragment under test into an otherwise good request, so
 * that a row of the big table differs from an accepted line in just the part it names. The table
 * pins which error case a bad line yields, and the tests after it look at what accepted lines
 * carry, how numbers are told apart, the exact bytes written, and request identifiers coded
 * without a message around them. The tests share no state beyond constant text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <variant>

#include "base/Coding.hpp"
#include "core/mcp/ZolvatMCPWireCodec.hpp"
#include "tests/support/ThrownCase.hpp"

namespace zolvat {
namespace {

using WireCase = ZolvatMCPWireError::Case;
using Message = ZolvatMCPInboundMessage;
using WireObject = ZolvatMCPJSONValue::Object;

// Gives the case of the wire error that decoding throws, or nullopt where the line is accepted.
// The decoded message is dropped here, so a row that expects nullopt proves acceptance only;
// payloads are checked in later tests.
std::optional<WireCase> wireDecodeFailure(const std::string& line) {
    return testing::thrownCase<ZolvatMCPWireError>([&] { ZolvatMCPWireCodec::decodeInbound(line); });
}

// Holds the member with its key, not just the object. The key, its quotes and the colon take 9
// characters, which is why callers pass substr(9) to get the bare object; a change to the text
// before the brace must change that number too.
const std::string kInitParams =
    R"("params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"agent","version":"1.0"}})";

// The argument is pasted in as raw JSON, so it must be a complete value. The identifier is fixed
// at 1, which the payload test relies on.
std::string initializeWith(const std::string& params) {
    return R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":)" + params + "}";
}

// Varies only the client's description. Version and capabilities stay acceptable, so a refusal
// comes from the object passed in.
std::string clientInfo(const std::string& info) {
    return initializeWith(R"({"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":)" + info + "}");
}

// Takes the identifier as JSON text, so the caller chooses its type: 7 makes a number, while a
// string has to bring its own quotes. The method needs no params, which leaves the identifier as
// the only thing to refuse.
std::string withID(const std::string& id) { return R"({"jsonrpc":"2.0","method":"tools/list","id":)" + id + "}"; }

// The identifier is 3 here rather than 1, and the payload test expects that number back.
std::string call(const std::string& params) {
    return R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":)" + params + "}";
}

struct DecodeCase {
    std::string name;
    std::string line;
    // Empty means that the line must decode without a wire error.
    std::optional<WireCase> failure;
};

// Several rows break more than one rule, and the expected case records which check wins. A
// tools/list line with an extra key and no id gives unexpectedFields, not invalidRequestID; an
// unknown tool without arguments gives unknownTool, not invalidParameters; and 65537 spaces are
// frameTooLarge before they are malformed JSON. Reordering checks in the codec can therefore fail
// rows whose own rule was not touched.
TEST(ZolvatMCPWireCodecTests, DecodesOrRefusesEachLineByTheFirstFailingRule) {
    const DecodeCase cases[] = {
        {"empty line", "", WireCase::emptyFrame},
        {"oversized line", std::string(65537, ' '), WireCase::frameTooLarge},
        {"invalid UTF-8", "{\"jsonrpc\":\"2.0\xc3\"}", WireCase::invalidUTF8},
        {"not JSON", "{jsonrpc}", WireCase::malformedJSON},
        {"duplicate key", R"({"jsonrpc":"2.0","jsonrpc":"2.0","method":"tools/list","id":1})", WireCase::duplicateJSONKey},
        {"escaped duplicate key", R"({"jsonrpc":"2.0","\u006Asonrpc":"2.0","method":"tools/list","id":1})",
         WireCase::duplicateJSONKey},
        {"params nested 16 levels",
         R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":)" + std::string(16, '[') + std::string(16, ']') + "}",
         WireCase::maximumJSONDepthExceeded},
        {"number out of range", R"({"jsonrpc":"2.0","id":1e999,"method":"tools/list"})", WireCase::malformedJSON},
        {"batch", R"([{"jsonrpc":"2.0","id":1,"method":"tools/list"}])", WireCase::batchMessagesUnavailable},
        {"top-level string", R"("tools/list")", WireCase::malformedJSON},
        {"top-level number", "42", WireCase::malformedJSON},
        {"no jsonrpc", R"({"id":1,"method":"tools/list"})", WireCase::invalidJSONRPCVersion},
        {"jsonrpc 1.0", R"({"jsonrpc":"1.0","id":1,"method":"tools/list"})", WireCase::invalidJSONRPCVersion},
        {"numeric jsonrpc", R"({"jsonrpc":2.0,"id":1,"method":"tools/list"})", WireCase::invalidJSONRPCVersion},
        {"no method", R"({"jsonrpc":"2.0","id":1})", WireCase::unsupportedMethod},
        {"numeric method", R"({"jsonrpc":"2.0","id":1,"method":7})", WireCase::unsupportedMethod},
        {"unknown method", R"({"jsonrpc":"2.0","id":1,"method":"resources/list"})", WireCase::unsupportedMethod},
        {"method case", R"({"jsonrpc":"2.0","id":1,"method":"Tools/list"})", WireCase::unsupportedMethod},

        {"id 0", withID("0"), std::nullopt},
        {"id -5", withID("-5"), std::nullopt},
        {"one-letter id", withID(R"("a")"), std::nullopt},
        {"128-byte id", withID("\"" + std::string(128, 'i') + "\""), std::nullopt},
        {"fractional id", withID("1.5"), WireCase::invalidRequestID},
        {"boolean id", withID("true"), WireCase::invalidRequestID},
        {"null id", withID("null"), WireCase::invalidRequestID},
        {"empty id", withID(R"("")"), WireCase::invalidRequestID},
        {"129-byte id", withID("\"" + std::string(129, 'i') + "\""), WireCase::invalidRequestID},
        {"id beyond 64 bits", withID("9223372036854775808"), WireCase::invalidRequestID},
        {"array id", withID("[1]"), WireCase::invalidRequestID},
        {"object id", withID("{}"), WireCase::invalidRequestID},
        {"missing id", R"({"jsonrpc":"2.0","method":"tools/list"})", WireCase::invalidRequestID},
        {"foreign key before missing id", R"({"jsonrpc":"2.0","method":"tools/list","extra":1})",
         WireCase::unexpectedFields},

        {"list with empty params", R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{}})", std::nullopt},
        {"list with _meta", R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"_meta":{"x":[1]}}})",
         std::nullopt},
        {"list with cursor", R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"cursor":null}})",
         WireCase::invalidParameters},
        {"list with other member", R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"page":1}})",
         WireCase::unexpectedFields},
        {"list with array params", R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":[]})",
         WireCase::invalidParameters},

        {"initialized", R"({"jsonrpc":"2.0","method":"notifications/initialized"})", std::nullopt},
        {"initialized with _meta", R"({"jsonrpc":"2.0","method":"notifications/initialized","params":{"_meta":1}})",
         std::nullopt},
        {"initialized with id", R"({"jsonrpc":"2.0","id":1,"method":"notifications/initialized"})",
         WireCase::unexpectedFields},
        {"initialized with other params",
         R"({"jsonrpc":"2.0","method":"notifications/initialized","params":{"x":1}})", WireCase::invalidParameters},
        {"initialized with string params", R"({"jsonrpc":"2.0","method":"notifications/initialized","params":"x"})",
         WireCase::invalidParameters},

        {"initialize", initializeWith(kInitParams.substr(9)), std::nullopt},
        {"initialize without params", R"({"jsonrpc":"2.0","id":1,"method":"initialize"})", WireCase::invalidParameters},
        {"initialize with foreign param",
         initializeWith(R"({"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"a","version":"1"},"x":1})"),
         WireCase::unexpectedFields},
        {"a protocol version that is no date",
         initializeWith(R"({"protocolVersion":"2025-6-18","capabilities":{},"clientInfo":{"name":"a","version":"1"}})"),
         WireCase::unsupportedProtocolVersion},
        {"numeric protocol version",
         initializeWith(R"({"protocolVersion":20251125,"capabilities":{},"clientInfo":{"name":"a","version":"1"}})"),
         WireCase::invalidParameters},
        {"no capabilities", initializeWith(R"({"protocolVersion":"2025-11-25","clientInfo":{"name":"a","version":"1"}})"),
         WireCase::invalidParameters},
        {"no clientInfo", initializeWith(R"({"protocolVersion":"2025-11-25","capabilities":{}})"),
         WireCase::invalidParameters},
        {"clientInfo extras", clientInfo(R"({"name":"a","version":"1","title":"t","description":"d","websiteUrl":"u","icons":[]})"),
         std::nullopt},
        {"clientInfo foreign key", clientInfo(R"({"name":"a","version":"1","vendor":"v"})"), WireCase::unexpectedFields},
        {"96-byte name", clientInfo(R"({"name":")" + std::string(96, 'n') + R"(","version":"1"})"), std::nullopt},
        {"97-byte name", clientInfo(R"({"name":")" + std::string(97, 'n') + R"(","version":"1"})"),
         WireCase::invalidParameters},
        {"name with tab", clientInfo(R"({"name":"a\tb","version":"1"})"), WireCase::invalidParameters},
        {"name with format character", clientInfo("{\"name\":\"a\xe2\x80\x8b\",\"version\":\"1\"}"),
         WireCase::invalidParameters},
        {"empty name", clientInfo(R"({"name":"","version":"1"})"), WireCase::invalidParameters},
        {"49-byte version", clientInfo(R"({"name":"a","version":")" + std::string(49, '1') + R"("})"),
         WireCase::invalidParameters},
        {"no version", clientInfo(R"({"name":"a"})"), WireCase::invalidParameters},

        {"call", call(R"({"name":"zolvat_status","arguments":{},"_meta":{"progressToken":1}})"), std::nullopt},
        {"call without arguments", call(R"({"name":"zolvat_status"})"), WireCase::invalidParameters},
        {"call of unknown tool", call(R"({"name":"zolvat_reboot","arguments":{}})"), WireCase::unknownTool},
        {"call of unknown tool without arguments", call(R"({"name":"zolvat_reboot"})"), WireCase::unknownTool},
        {"call with tool name in other case", call(R"({"name":"Zolvat_status","arguments":{}})"), WireCase::unknownTool},
        {"call with numeric name", call(R"({"name":5,"arguments":{}})"), WireCase::invalidParameters},
        {"call without name", call(R"({"arguments":{}})"), WireCase::invalidParameters},
        {"call with array arguments", call(R"({"name":"zolvat_status","arguments":[]})"), WireCase::invalidParameters},
        {"call with foreign param", call(R"({"name":"zolvat_status","arguments":{},"task":1})"),
         WireCase::unexpectedFields},
    };
    for (const auto& testCase : cases) {
        // A non-fatal check, so one wrong row does not hide the later ones; the name tells which
        // row failed.
        EXPECT_EQ(wireDecodeFailure(testCase.line), testCase.failure) << testCase.name;
    }
}

TEST(ZolvatMCPWireCodecTests, DecodedMessagesCarryTheirIdentifiersAndPayloads) {
    Message initialize = ZolvatMCPWireCodec::decodeInbound(initializeWith(kInitParams.substr(9)));
    // The outer parentheses keep the commas inside the braces from being read as further macro
    // arguments. The decoded message carries the identifier and the client's name and version.
    EXPECT_EQ(initialize, (Message{Message::Initialize{ZolvatMCPRequestID::integer(1), {"agent", "1.0"}}}));

    Message list = ZolvatMCPWireCodec::decodeInbound(withID(R"("7")"));
    // Digits in quotes stay a string: "7" and 7 are different identifiers and must not compare
    // equal.
    EXPECT_EQ(list.requestID(), ZolvatMCPRequestID::string("7"));
    EXPECT_NE(list.requestID(), ZolvatMCPRequestID::integer(7));

    Message toolsCall = ZolvatMCPWireCodec::decodeInbound(
        call(R"({"name":"zolvat_start_mission","arguments":{"name":"Render","durationMinutes":30}})"));
    // The tool's name arrives as an enum value, while its arguments stay a JSON object whose 30 is
    // an integer.
    EXPECT_EQ(toolsCall, (Message{Message::ToolsCall{ZolvatMCPRequestID::integer(3), ZolvatMCPTool::startMission,
                                                     WireObject{{"name", "Render"}, {"durationMinutes", 30}}}}));

    // Here the method stands before jsonrpc, so decoding may not depend on the order of the
    // members. A notification has no identifier, and requestID() says so with nullopt instead of a
    // made-up value.
    Message initialized = ZolvatMCPWireCodec::decodeInbound(R"({"method":"notifications/initialized","jsonrpc":"2.0"})");
    EXPECT_TRUE(std::holds_alternative<Message::Initialized>(initialized.value));
    EXPECT_EQ(initialized.requestID(), std::nullopt);
}

TEST(ZolvatMCPWireCodecTests, ReadsIntegersAndNumbersApart) {
    Message message = ZolvatMCPWireCodec::decodeInbound(
        call(R"({"name":"zolvat_status","arguments":{"i":-9223372036854775808,"d":2.5,"e":1e2,"z":-0}})"));
    // A reference into the message, which must outlive it. std::get throws if the line was decoded
    // as another kind of message.
    const auto& arguments = std::get<Message::ToolsCall>(message.value).arguments;
    // The lowest 64-bit integer must survive exactly; a route through double would blur its
    // neighbours. The cast fixes the argument's type, since INT64_MIN is not a long long on every
    // platform.
    EXPECT_EQ(arguments.at("i"), ZolvatMCPJSONValue(static_cast<long long>(INT64_MIN)));
    EXPECT_EQ(arguments.at("d"), ZolvatMCPJSONValue(2.5));
    // Asks only that 1e2 is a number, leaving open whether it is held as an integer or a double.
    // By contrast, -0 has to equal the integer 0.
    EXPECT_TRUE(arguments.at("e").isNumber());
    EXPECT_EQ(arguments.at("z"), ZolvatMCPJSONValue(0));
    EXPECT_NE(ZolvatMCPJSONValue(1), ZolvatMCPJSONValue(1.0));
}

TEST(ZolvatMCPWireCodecTests, EncodesCompactlyWithSortedKeysAndPlainSlashes) {
    // The keys are given as b before a and z before y, so the expected text shows the sorting at
    // both levels.
    ZolvatMCPJSONValue value = WireObject{
        {"b", ZolvatMCPJSONValue::Array{1, true, nullptr, "a/b \"q\" \\ \xc3\xa9\n"}},
        {"a", WireObject{{"z", -3}, {"y", 0.5}}},
    };
    // The slash and the two UTF-8 bytes of the accented letter pass through unescaped, while
    // quote, backslash and newline are escaped. An escaped newline also keeps the output on one
    // line.
    EXPECT_EQ(ZolvatMCPWireCodec::encodeJSONValue(value),
              "{\"a\":{\"y\":0.5,\"z\":-3},\"b\":[1,true,null,\"a/b \\\"q\\\" \\\\ \xc3\xa9\\n\"]}");
    // JSON has no spelling for NaN, so encoding must throw rather than write text that could not
    // be read back.
    EXPECT_THROW(ZolvatMCPWireCodec::encodeJSONValue(ZolvatMCPJSONValue(std::nan(""))), JSONError);
}

TEST(ZolvatMCPWireCodecTests, RequestIDReadOnItsOwn) {
    EXPECT_EQ(decodeJSON<ZolvatMCPRequestID>("12"), ZolvatMCPRequestID::integer(12));
    EXPECT_EQ(decodeJSON<ZolvatMCPRequestID>("\"12\""), ZolvatMCPRequestID::string("12"));
    EXPECT_EQ(encodeJSON(ZolvatMCPRequestID::string("x")), "\"x\"");
    // Alone, an empty string raises the wire error but a wrong type raises DecodingError. Inside a
    // message both come out as invalidRequestID, as the table above expects.
    EXPECT_THROW(decodeJSON<ZolvatMCPRequestID>("\"\""), ZolvatMCPWireError);
    EXPECT_THROW(decodeJSON<ZolvatMCPRequestID>("true"), DecodingError);
}

}  // namespace
}  // namespace zolvat
