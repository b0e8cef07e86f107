#include "core/mcp/ZolvatMCPOutboundCodec.hpp"

#include "base/Unicode.hpp"

namespace zolvat {

namespace {

using Object = ZolvatMCPJSONValue::Object;
using Array = ZolvatMCPJSONValue::Array;
using Message = ZolvatMCPOutboundMessage;

constexpr const char* kServerName = "Zolvat";
constexpr const char* kServerVersion = "1";
constexpr const char* kInstructions = "Read tools are bounded. Every mutation requires exact trusted-UI approval.";

ZolvatMCPJSONValue result(const ZolvatMCPRequestID& id, ZolvatMCPJSONValue result) {
    return Object{{"jsonrpc", "2.0"}, {"id", id.jsonValue()}, {"result", std::move(result)}};
}

ZolvatMCPJSONValue document(const Message::InitializeResult& reply) {
    return result(reply.id, Object{
                                {"protocolVersion", ZolvatMCPWireCodec::protocolVersion},
                                {"capabilities", Object{{"tools", Object{{"listChanged", false}}}}},
                                {"serverInfo", Object{{"name", kServerName}, {"version", kServerVersion}}},
                                {"instructions", kInstructions},
                            });
}

ZolvatMCPJSONValue document(const Message::ToolsListResult& reply) {
    Array tools;
    tools.reserve(reply.tools.size());
    for (const auto& descriptor : reply.tools) tools.push_back(descriptor.jsonValue());
    return result(reply.id, Object{{"tools", std::move(tools)}});
}

ZolvatMCPJSONValue document(const Message::ToolResult& reply) {
    Object content{
        {"type", "text"},
        {"text", Unicode::prefixCharacters(reply.text, ZolvatMCPOutboundCodec::maximumToolTextCharacters)},
    };
    return result(reply.id, Object{{"content", Array{std::move(content)}}, {"isError", reply.isError}});
}

ZolvatMCPJSONValue document(const Message::Error& reply) {
    return Object{
        {"jsonrpc", "2.0"},
        {"id", reply.id ? reply.id->jsonValue() : ZolvatMCPJSONValue(nullptr)},
        {"error", Object{
                      {"code", static_cast<long long>(reply.code)},
                      {"message", Unicode::prefixCharacters(reply.message,
                                                            ZolvatMCPOutboundCodec::maximumErrorMessageCharacters)},
                  }},
    };
}

}  // namespace

namespace ZolvatMCPOutboundCodec {

std::string encode(const ZolvatMCPOutboundMessage& message) {
    std::string line = ZolvatMCPWireCodec::encodeJSONValue(
        std::visit([](const auto& reply) { return document(reply); }, message.value));
    line += '\n';
    return line;
}

}  // namespace ZolvatMCPOutboundCodec

}  // namespace zolvat
