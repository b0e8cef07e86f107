/*
 * Drives the MCP server engine one JSON line at a time and compares its replies, mostly byte for
 * byte. Small builders compose the request lines and the expected reply lines, and ready() takes
 * an engine through initialize and the initialized notification, because listing and calling tools
 * are refused until both have arrived. Session state and used identifiers build up inside an
 * engine, so tests and table rows start from fresh ones. The last test leaves the engine out and
 * feeds the outbound codec directly, to fix where long texts are cut.
 */
#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/Unicode.hpp"
#include "core/mcp/ZolvatMCPDevelopmentServerEngine.hpp"

namespace zolvat {
namespace {

using ServerEngineObject = ZolvatMCPJSONValue::Object;

// A notification has no id, so the engine's answer to it is the empty string rather than a reply
// line.
const std::string kInitializedLine = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";

// `id` is spliced in as raw JSON: a caller passes 1 for a number, but "\"init\"" with its own
// quotes for a string.
std::string initializeLine(const std::string& id) {
    return R"({"jsonrpc":"2.0","id":)" + id +
           R"(,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"agent","version":"1"}}})";
}

std::string listLine(const std::string& id) { return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"tools/list"})"; }

// `arguments` is raw JSON like `id`, while `tool` is set between quotes without escaping, so it
// must be a plain name.
std::string callLine(const std::string& id, const std::string& tool, const std::string& arguments = "{}") {
    return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"tools/call","params":{"name":")" + tool +
           R"(","arguments":)" + arguments + "}}";
}

// The comparison is by bytes, so the keys stand in the sorted order the engine writes (error, id,
// jsonrpc) and the closing line feed belongs to the reply. `message` is not escaped here and must
// hold no quotes or backslashes.
std::string errorReply(const std::string& id, int code, const std::string& message) {
    return R"({"error":{"code":)" + std::to_string(code) + R"(,"message":")" + message + R"("},"id":)" + id +
           R"(,"jsonrpc":"2.0"})" + "\n";
}

// `text` must already be escaped as the inside of a JSON string: a payload {"a":1} is passed as
// {\"a\":1}.
std::string toolReply(const std::string& id, const std::string& text, bool isError) {
    return R"({"id":)" + id + R"(,"jsonrpc":"2.0","result":{"content":[{"text":")" + text + R"(","type":"text"}],"isError":)" +
           (isError ? "true" : "false") + "}}\n";
}

// The same text goes with two codes: -32602 where the request itself is malformed or its arguments
// are invalid, -32000 where the session refuses it, as for a second initialize or a full
// identifier memory.
const std::string kServerEngineInvalid = "Invalid MCP request.";

// An engine that has completed the handshake.
ZolvatMCPDevelopmentServerEngine ready(ZolvatMCPDevelopmentServerEngine engine) {
    // The string id "init" stays used in the returned engine. It clashes with no numeric id a test
    // picks later, but it does count towards the identifier limit.
    EXPECT_FALSE(engine.handleLine(initializeLine("\"init\"")).empty());
    EXPECT_EQ(engine.handleLine(kInitializedLine), "");
    return engine;
}

TEST(ZolvatMCPDevelopmentServerEngineTests, AnswersTheHandshakeByteForByte) {
    auto engine = ZolvatMCPDevelopmentServerEngine::makeReadOnly();
    // The whole reply is compared, so a change to the instructions, the key order or the server
    // version shows up here.
    EXPECT_EQ(engine.handleLine(initializeLine("1")),
              R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{"listChanged":false}},)"
              R"("instructions":"Read tools are bounded. Every mutation requires exact trusted-UI approval.",)"
              R"("protocolVersion":"2025-11-25","serverInfo":{"name":"Zolvat","version":"1"}}})"
              "\n");
    EXPECT_EQ(engine.handleLine(kInitializedLine), "");
    std::string list = engine.handleLine(listLine("\"l\""));
    // With a start position of 0, rfind can match only at the very beginning, which makes this a
    // prefix check.
    EXPECT_EQ(list.rfind(R"({"id":"l","jsonrpc":"2.0","result":{"tools":[{"annotations")", 0), 0u);
    // A read-only engine does not even list a tool that changes state, while the read tools remain
    // visible.
    EXPECT_EQ(list.find("zolvat_start_mission"), std::string::npos);
    EXPECT_NE(list.find("zolvat_latest_receipt"), std::string::npos);
    // If the first line feed is also the last character, the reply is exactly one line. A line
    // feed inside it would make two frames for a reader that splits at line feeds.
    EXPECT_EQ(list.find('\n'), list.size() - 1);
}

// As the protocol's clients expect: an initialize asking for another version is answered with the
// one this server speaks; a ping is answered in every state and uses up no identifier; no
// notification is answered, whether known, out of turn, refused or unknown.
TEST(ZolvatMCPDevelopmentServerEngineTests, SpeaksTheProtocolAsItsClientsExpect) {
    const std::string handshake =
        R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{"listChanged":false}},)"
        R"("instructions":"Read tools are bounded. Every mutation requires exact trusted-UI approval.",)"
        R"("protocolVersion":"2025-11-25","serverInfo":{"name":"Zolvat","version":"1"}}})"
        "\n";
    // Each version needs a new engine, since a session accepts initialize once. Even a date in the
    // future gets the same handshake; only a version that is no date, such as "latest" in a later
    // test, is refused.
    for (const char* version : {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05", "2099-01-01"}) {
        auto engine = ZolvatMCPDevelopmentServerEngine::makeReadOnly();
        const std::string line = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":")" +
                                 std::string(version) + R"(","capabilities":{},"clientInfo":{"name":"agent","version":"1"}}})";
        EXPECT_EQ(engine.handleLine(line), handshake) << version;
    }

    // `params` is appended as it stands, including its leading comma, so the default leaves the
    // member out altogether.
    auto ping = [](const std::string& id, const std::string& params = "") {
        return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"ping")" + params + "}";
    };
    auto pong = [](const std::string& id) { return R"({"id":)" + id + R"(,"jsonrpc":"2.0","result":{}})" + "\n"; };
    auto engine = ZolvatMCPDevelopmentServerEngine::makeReadOnly();
    // Besides plain notifications, the list holds one with unexpected params, one with an extra
    // member nested 40 deep and one with a byte that is not valid UTF-8. Even these stay
    // unanswered, because JSON-RPC allows no reply to a notification.
    const std::vector<std::string> notifications = {
        kInitializedLine,
        R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":3}})",
        R"({"jsonrpc":"2.0","method":"notifications/initialized","params":{"x":1}})",
        R"({"jsonrpc":"2.0","method":"notifications/progress","x":)" + std::string(40, '[') + std::string(40, ']') + "}",
        "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/message\",\"params\":{\"t\":\"\xff\"}}",
    };
    for (const auto& line : notifications) EXPECT_EQ(engine.handleLine(line), "") << "before initialize: " << line;
    // The ping uses id 1 before initialize does. Were it remembered, the initialize with id 1
    // further down would be refused as a repeat.
    EXPECT_EQ(engine.handleLine(ping("1")), pong("1"));
    EXPECT_EQ(engine.handleLine(ping("\"p\"", R"(,"params":{"_meta":{}})")), pong("\"p\""));
    // In a ping's params `_meta` is accepted, but another member is refused with -32602 under the
    // ping's own id.
    EXPECT_EQ(engine.handleLine(ping("2", R"(,"params":{"x":1})")), errorReply("2", -32602, kServerEngineInvalid));

    EXPECT_EQ(engine.handleLine(initializeLine("1")), handshake);
    EXPECT_EQ(engine.handleLine(ping("3")), pong("3"));
    // The list begins with the initialized notification, so this round also completes the
    // handshake, which the tools/list at the end of the test depends on.
    for (const auto& line : notifications) EXPECT_EQ(engine.handleLine(line), "") << "after initialize: " << line;
    // The id 3 is pinged twice and then serves for tools/list, which shows that pings neither
    // check nor record identifiers.
    EXPECT_EQ(engine.handleLine(ping("3")), pong("3"));
    EXPECT_NE(engine.handleLine(listLine("3")).find("\"tools\""), std::string::npos);
}

TEST(ZolvatMCPDevelopmentServerEngineTests, EnforcesTheSessionOrderWithErrorReplies) {
    // The dispatcher is only a placeholder: the one tool call in this test names an unknown tool
    // and never gets that far.
    auto engine = ZolvatMCPDevelopmentServerEngine::makeFull([](const auto&, const auto&) { return ZolvatMCPJSONValue(ServerEngineObject{}); });
    // Refused for want of a handshake, this request leaves id 1 free, so initialize can take it
    // below.
    EXPECT_EQ(engine.handleLine(listLine("1")), errorReply("1", -32000, "MCP initialization is required."));
    // A notification out of turn is not answered.
    EXPECT_EQ(engine.handleLine(kInitializedLine), "");
    // A tool that names nothing fails in decoding, before the session sees it; its id was readable.
    EXPECT_EQ(engine.handleLine(callLine("2", "zolvat_nothing")), errorReply("2", -32602, "Unknown tool."));
    // An empty line offers no id to read, so the reply carries null.
    EXPECT_EQ(engine.handleLine(""), errorReply("null", -32602, kServerEngineInvalid));

    EXPECT_NE(engine.handleLine(initializeLine("1")).find("\"result\""), std::string::npos);
    // A second initialize is an error of session order, hence -32000, and it leaves the running
    // session as it was.
    EXPECT_EQ(engine.handleLine(initializeLine("9")), errorReply("9", -32000, kServerEngineInvalid));
    EXPECT_EQ(engine.handleLine(listLine("5")), errorReply("5", -32000, "The initialized notification is required."));
    EXPECT_EQ(engine.handleLine(kInitializedLine), "");
    // A repeated initialized notification is silent too and does not disturb the session.
    EXPECT_EQ(engine.handleLine(kInitializedLine), "");
    // Refused before the notification, 5 was not used up.
    EXPECT_NE(engine.handleLine(listLine("5")).find("\"tools\""), std::string::npos);
    EXPECT_EQ(engine.handleLine(listLine("5")), errorReply("5", -32000, "The JSON-RPC request ID was already used."));
    // The initialize request's identifier is taken too; the string "1" is another identifier.
    EXPECT_EQ(engine.handleLine(listLine("1")), errorReply("1", -32000, "The JSON-RPC request ID was already used."));
    EXPECT_NE(engine.handleLine(listLine("\"1\"")).find("\"tools\""), std::string::npos);
}

// JSON-RPC answers null only where the id cannot be read: an agent waits for the reply with its id.
TEST(ZolvatMCPDevelopmentServerEngineTests, RefusedRequestsAreAnsweredWithTheirReadableIds) {
    const std::string otherVersion =
        R"({"jsonrpc":"2.0","id":7,"method":"initialize","params":{"protocolVersion":"latest","capabilities":{},"clientInfo":{"name":"agent","version":"1"}}})";
    // A status call whose one argument holds `text` as a string, and one whose arguments nest.
    auto call = [](int id, const std::string& text) {
        return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
               R"(,"method":"tools/call","params":{"name":"zolvat_status","arguments":{"x":")" + text + R"("}}})";
    };
    // Opens and closes `depth` arrays inside each other, so the text is balanced and its depth is
    // the only thing wrong with it.
    auto nested = [](int id, int depth) {
        return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
               R"(,"method":"tools/call","params":{"name":"zolvat_status","arguments":{"x":)" + std::string(depth, '[') +
               std::string(depth, ']') + "}}}";
    };
    struct Row {
        const char* name;
        std::string line;
        std::string id;
    };
    // In the rows that expect an id, something else is wrong, and the id must be found even when
    // the line breaks off after it or the fault comes later. A member named id inside params must
    // not be mistaken for the request's own: that row expects "b", not 1. In the rows that expect
    // null, the id is itself of a wrong type, empty, cut short, out of range, badly encoded or
    // given twice.
    const std::vector<Row> rows = {
        {"initialize of a version that is no date", otherVersion, "7"},
        {"initialize without parameters", R"({"jsonrpc":"2.0","id":"a","method":"initialize"})", "\"a\""},
        {"unknown method", R"({"jsonrpc":"2.0","id":8,"method":"resources/list"})", "8"},
        {"unknown member", R"({"jsonrpc":"2.0","id":9,"method":"tools/list","extra":1})", "9"},
        {"another JSON-RPC version", R"({"jsonrpc":"1.0","id":10,"method":"tools/list"})", "10"},
        {"id of the wrong type", R"({"jsonrpc":"2.0","id":[1],"method":"initialize"})", "null"},
        {"empty string id", R"({"jsonrpc":"2.0","id":"","method":"initialize"})", "null"},
        {"cut short after its id", R"({"jsonrpc":"2.0","id":11,)", "11"},
        {"invalid UTF-8 in an argument", call(12, "\xff"), "12"},
        {"overlong UTF-8 in an argument", call(13, "\xc0\xaf"), "13"},
        {"a lone surrogate in an argument", call(14, "\\ud800"), "14"},
        {"arguments 300 deep", nested(15, 300), "15"},
        {"the id after the arguments", R"({"jsonrpc":"2.0","method":"tools/list","params":{"id":1,"x":[[{}]]},"id":"b"})",
         "\"b\""},
        {"an id cut short", R"({"jsonrpc":"2.0","id":"ab)", "null"},
        {"an id out of range", R"({"jsonrpc":"2.0","id":1e400,"method":"tools/list"})", "null"},
        {"an object id", R"({"jsonrpc":"2.0","id":{"n":1},"method":"tools/list"})", "null"},
        {"an id of invalid UTF-8", "{\"jsonrpc\":\"2.0\",\"id\":\"\xff\",\"method\":\"tools/list\"}", "null"},
        {"two ids", R"({"jsonrpc":"2.0","id":1,"id":2,"method":"tools/list"})", "null"},
    };
    for (const auto& row : rows) {
        auto engine = ZolvatMCPDevelopmentServerEngine::makeReadOnly();
        const std::string reply = engine.handleLine(row.line);
        // Both searches must stop at the same place, so the first id in the reply is the expected
        // one. The trailing comma keeps 8 from matching an id such as 80.
        EXPECT_EQ(reply.find(R"("id":)" + row.id + ","), reply.find(R"("id":)")) << row.name << ": " << reply;
        EXPECT_NE(reply.find("\"error\""), std::string::npos) << row.name;
    }
}

TEST(ZolvatMCPDevelopmentServerEngineTests, UsesUpIdentifiersOfRefusedCalls) {
    // Counts how often the dispatcher runs, to show that a call with invalid arguments is stopped
    // before it.
    int calls = 0;
    auto engine = ready(ZolvatMCPDevelopmentServerEngine::makeFull([&](const auto&, const auto&) {
        ++calls;
        return ZolvatMCPJSONValue(ServerEngineObject{});
    }));
    // A duration of 0 fails the argument check. Id 7 is spent all the same, so the valid status
    // call that follows is refused as a repeat.
    EXPECT_EQ(engine.handleLine(callLine("7", "zolvat_start_mission", R"({"durationMinutes":0,"name":"x"})")),
              errorReply("7", -32602, kServerEngineInvalid));
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(engine.handleLine(callLine("7", "zolvat_status")),
              errorReply("7", -32000, "The JSON-RPC request ID was already used."));

    auto readOnly = ready(ZolvatMCPDevelopmentServerEngine::makeReadOnly());
    // The arguments are valid this time, so the refusal comes from the engine being read-only. It
    // has a code of its own, -32601, and again uses up the id.
    EXPECT_EQ(readOnly.handleLine(callLine("8", "zolvat_start_mission", R"({"durationMinutes":5,"name":"x"})")),
              errorReply("8", -32601, "This tool is unavailable in the read-only development server."));
    EXPECT_EQ(readOnly.handleLine(callLine("8", "zolvat_status")),
              errorReply("8", -32000, "The JSON-RPC request ID was already used."));
}

TEST(ZolvatMCPDevelopmentServerEngineTests, RemembersAtMost1024Identifiers) {
    auto engine = ready(ZolvatMCPDevelopmentServerEngine::makeReadOnly());
    // "init" was the first; 1023 more fill the memory.
    for (int id = 1; id <= 1023; ++id) {
        // ASSERT stops at the first failure, because the limit checked below is only reached if
        // every one of these ids was accepted.
        ASSERT_NE(engine.handleLine(listLine(std::to_string(id))).find("\"tools\""), std::string::npos) << id;
    }
    // 1 + 1023 identifiers fill all 1024 places, so a new one is refused although it was never
    // seen. The second refusal shows that no old identifier is dropped to make room.
    EXPECT_EQ(engine.handleLine(listLine("5000")), errorReply("5000", -32000, kServerEngineInvalid));
    EXPECT_EQ(engine.handleLine(listLine("5001")), errorReply("5001", -32000, kServerEngineInvalid));
}

TEST(ZolvatMCPDevelopmentServerEngineTests, AnswersToolCallsAsToolResults) {
    // The dispatcher writes to both vectors by reference, so they are declared before the engine
    // and outlive it.
    std::vector<ZolvatMCPValidatedToolCall> seen;
    std::vector<ServerEngineObject> seenArguments;
    auto engine = ready(ZolvatMCPDevelopmentServerEngine::makeFull([&](const ZolvatMCPValidatedToolCall& call,
                                                                       const ServerEngineObject& arguments) {
        seen.push_back(call);
        seenArguments.push_back(arguments);
        // Only status succeeds. The exception's text must not reach the agent, and the replies
        // below contain fixed sentences instead.
        if (call.tool != ZolvatMCPTool::status) throw std::runtime_error("secret detail");
        return ZolvatMCPJSONValue(ServerEngineObject{{"z", 1}, {"a", "x/y"}});
    }));
    // The payload travels as JSON text inside a JSON string, hence the escaped quotes. "a" comes
    // before "z" although it was given second, and the slash is not escaped.
    EXPECT_EQ(engine.handleLine(callLine("1", "zolvat_status")), toolReply("1", R"({\"a\":\"x/y\",\"z\":1})", false));
    // The same exception reads differently by kind of tool: a read reports that no state was
    // returned, a mutation asks for approval. Both are tool results with isError true, not
    // JSON-RPC errors.
    EXPECT_EQ(engine.handleLine(callLine("2", "zolvat_latest_receipt")),
              toolReply("2", "Zolvat app bridge refused the read; no state was returned.", true));
    EXPECT_EQ(engine.handleLine(callLine("3", "zolvat_emergency_stop")),
              toolReply("3",
                        "Approval required or refused. Review the exact request in Zolvat Settings, then repeat the "
                        "unchanged call.",
                        true));
    // The dispatcher gets the arguments as the agent spelled them, which the digest covers.
    engine.handleLine(callLine("6", "zolvat_stop_mission", R"({"missionID":"6F9619FF-8B86-D011-B42D-00C04FC964FF"})"));
    // Calls that throw are counted too, since they are recorded before the throw: ids 1, 2, 3 and
    // 6 make four. ASSERT guards the indexing below.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].tool, ZolvatMCPTool::status);
    // The digest is written out as a literal, so any change to what is hashed for a call without
    // arguments fails here.
    EXPECT_EQ(seen[0].requestSHA256, "6dfbaa9349a834ca488ccf071662fc5d33d60156f95bc98c318023832aad3ed2");
    EXPECT_EQ(seenArguments[0], ServerEngineObject{});
    const ServerEngineObject stop{{"missionID", "6F9619FF-8B86-D011-B42D-00C04FC964FF"}};
    EXPECT_EQ(seenArguments[3], stop);
    EXPECT_EQ(seen[3], validateToolCall(ZolvatMCPTool::stopMission, stop));

    // Infinity has no JSON form, so encoding fails after the dispatcher has returned normally. The
    // agent sees the same refusal as for an exception.
    auto unencodable = ready(ZolvatMCPDevelopmentServerEngine::makeFull(
        [](const auto&, const auto&) { return ZolvatMCPJSONValue(ServerEngineObject{{"v", std::numeric_limits<double>::infinity()}}); }));
    EXPECT_EQ(unencodable.handleLine(callLine("4", "zolvat_capabilities")),
              toolReply("4", "Zolvat app bridge refused the read; no state was returned.", true));

    // With no dispatcher behind it, a read tool is still accepted as a call and answered by a
    // failed tool result, not by a JSON-RPC error.
    auto withoutBridge = ready(ZolvatMCPDevelopmentServerEngine::makeReadOnly());
    EXPECT_EQ(withoutBridge.handleLine(callLine("5", "zolvat_status")),
              toolReply("5", "Zolvat app bridge is unavailable; no state or mutation authority was returned.", true));
}

TEST(ZolvatMCPOutboundCodecTests, CutsTextsToWholeCharacters) {
    // A flag is two scalars and eight bytes but one character.
    const std::string flag = "\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa";
    std::string text;
    // 8200 flags are 65,600 bytes. The limit of 8192 counts characters, so 8192 flags, or 65,536
    // bytes, remain; counted in bytes, only 1024 would.
    for (int i = 0; i < 8200; ++i) text += flag;
    std::string line = ZolvatMCPOutboundCodec::encode(
        {ZolvatMCPOutboundMessage::ToolResult{ZolvatMCPRequestID::integer(1), text, false}});
    std::string expectedText;
    for (int i = 0; i < 8192; ++i) expectedText += flag;
    EXPECT_EQ(line, toolReply("1", expectedText, false));

    // Error messages have a smaller limit than tool texts, 256 characters, and a missing id is
    // written as null.
    std::string message(300, 'm');
    EXPECT_EQ(ZolvatMCPOutboundCodec::encode({ZolvatMCPOutboundMessage::Error{std::nullopt, -32000, message}}),
              errorReply("null", -32000, std::string(256, 'm')));
    // A cut payload may leave its JSON unfinished; the text is still whole characters.
    std::string payload = "{\"k\":\"" + std::string(9000, 'v') + "\"}";
    std::string cut = ZolvatMCPOutboundCodec::encode(
        {ZolvatMCPOutboundMessage::ToolResult{ZolvatMCPRequestID::string("s"), payload, false}});
    // The opening {"k":" takes 6 of the 8192 characters, which leaves 8186 for the v's. The cut
    // comes before escaping: the three added backslashes are not counted.
    EXPECT_EQ(cut, toolReply("\"s\"", "{\\\"k\\\":\\\"" + std::string(8186, 'v'), false));
}

}  // namespace
}  // namespace zolvat
