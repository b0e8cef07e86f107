/*
 * Turns each kind of server reply into a JSON-RPC 2.0 document and writes it as one line. encode
 * visits the variant, and overload resolution picks the document function for the reply it holds.
 * Successful replies share the envelope built by result, while an error builds its own because it
 * carries an error member instead. Nothing is kept between calls.
 */
#include "core/mcp/ZolvatMCPOutboundCodec.hpp"

#include "base/Unicode.hpp"

namespace zolvat {

namespace {

using OutboundObject = ZolvatMCPJSONValue::Object;
using OutboundArray = ZolvatMCPJSONValue::Array;
using OutboundMessage = ZolvatMCPOutboundMessage;

constexpr const char* kServerName = "Zolvat";
constexpr const char* kServerVersion = "1";
constexpr const char* kInstructions = "Read tools are bounded. Every mutation requires exact trusted-UI approval.";

ZolvatMCPJSONValue result(const ZolvatMCPRequestID& id, ZolvatMCPJSONValue result) {
    return OutboundObject{{"jsonrpc", "2.0"}, {"id", id.jsonValue()}, {"result", std::move(result)}};
}

ZolvatMCPJSONValue document(const OutboundMessage::InitializeResult& reply) {
    return result(reply.id, OutboundObject{
                                {"protocolVersion", ZolvatMCPWireCodec::protocolVersion},
                                {"capabilities", OutboundObject{{"tools", OutboundObject{{"listChanged", false}}}}},
                                {"serverInfo", OutboundObject{{"name", kServerName}, {"version", kServerVersion}}},
                                {"instructions", kInstructions},
                            });
}

ZolvatMCPJSONValue document(const OutboundMessage::ToolsListResult& reply) {
    OutboundArray tools;
    tools.reserve(reply.tools.size());
    for (const auto& descriptor : reply.tools) tools.push_back(descriptor.jsonValue());
    return result(reply.id, OutboundObject{{"tools", std::move(tools)}});
}

ZolvatMCPJSONValue document(const OutboundMessage::ToolResult& reply) {
    // The limit counts characters, not bytes: 8192 two-byte letters pass uncut and take 16384
    // bytes.
    OutboundObject content{
        {"type", "text"},
        {"text", Unicode::prefixCharacters(reply.text, ZolvatMCPOutboundCodec::maximumToolTextCharacters)},
    };
    // A failed tool call is still a JSON-RPC result, marked by isError. The Error document is a
    // separate form, with a code.
    return result(reply.id, OutboundObject{{"content", OutboundArray{std::move(content)}}, {"isError", reply.isError}});
}

ZolvatMCPJSONValue document(const OutboundMessage::PingResult& reply) { return result(reply.id, OutboundObject{}); }

ZolvatMCPJSONValue document(const OutboundMessage::Error& reply) {
    // The id member is written even when unknown, as null, because JSON-RPC requires it in an
    // error reply.
    return OutboundObject{
        {"jsonrpc", "2.0"},
        {"id", reply.id ? reply.id->jsonValue() : ZolvatMCPJSONValue(nullptr)},
        {"error", OutboundObject{
                      {"code", static_cast<long long>(reply.code)},
                      {"message", Unicode::prefixCharacters(reply.message,
                                                            ZolvatMCPOutboundCodec::maximumErrorMessageCharacters)},
                  }},
    };
}

}  // namespace

namespace ZolvatMCPOutboundCodec {

std::string encode(const ZolvatMCPOutboundMessage& message) {
    // The generic lambda must compile for every alternative, so a new reply kind needs its own
    // document overload.
    std::string line = ZolvatMCPWireCodec::encodeJSONValue(
        std::visit([](const auto& reply) { return document(reply); }, message.value));
    // The line feed ends the frame. Line breaks inside texts are escaped in JSON and cannot end it
    // early.
    line += '\n';
    return line;
}

}  // namespace ZolvatMCPOutboundCodec

}  // namespace zolvat
