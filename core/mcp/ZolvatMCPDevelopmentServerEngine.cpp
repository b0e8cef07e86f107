/*
 * Answers MCP messages one line at a time: a line is decoded, the session turns it into an effect,
 * and the effect becomes a reply, calling the tool dispatcher if it is a tool call. The session
 * carries state from line to line, so lines must be handed over in the order they arrive. Failures
 * in decoding or in the session become JSON-RPC errors, while a dispatcher's failure becomes a
 * tool result flagged as an error. An empty string means that nothing is to be sent.
 */
#include "core/mcp/ZolvatMCPDevelopmentServerEngine.hpp"

#include "core/mcp/ZolvatMCPOutboundCodec.hpp"

namespace zolvat {

namespace {

using ServerEffect = ZolvatMCPServerEffect;
using Reply = ZolvatMCPOutboundMessage;

// The first two are JSON-RPC's own codes; -32000 lies in the range it leaves to servers.
constexpr std::int64_t kMethodNotFound = -32601;
constexpr std::int64_t kInvalidParams = -32602;
constexpr std::int64_t kServerError = -32000;
constexpr const char* kInvalidRequest = "Invalid MCP request.";

// The message points to a string literal, so a reply stays valid after the exception it was made
// from is gone.
struct ErrorReply {
    std::int64_t code;
    const char* message;
};

ErrorReply errorReply(const ZolvatMCPWireError& error) {
    switch (error.kind()) {
        case ZolvatMCPWireError::Case::unsupportedMethod: return {kMethodNotFound, "Unsupported method."};
        case ZolvatMCPWireError::Case::unknownTool: return {kInvalidParams, "Unknown tool."};
        default: return {kInvalidParams, kInvalidRequest};
    }
}

// A known tool that this session does not offer gets the method-not-found code, whereas an unknown
// tool name, caught as a wire error, gets the invalid-parameters code.
ErrorReply errorReply(const ZolvatMCPServerSessionError& error) {
    using Case = ZolvatMCPServerSessionError::Case;
    switch (error.kind()) {
        case Case::toolUnavailable:
            return {kMethodNotFound, "This tool is unavailable in the read-only development server."};
        case Case::initializationRequired: return {kServerError, "MCP initialization is required."};
        case Case::initializedNotificationRequired: return {kServerError, "The initialized notification is required."};
        case Case::duplicateRequestID: return {kServerError, "The JSON-RPC request ID was already used."};
        default: return {kServerError, kInvalidRequest};
    }
}

std::string_view notServedText(ZolvatMCPDevelopmentServerEngine::CallNotServed::Cause cause) {
    using Engine = ZolvatMCPDevelopmentServerEngine;
    using Cause = Engine::CallNotServed::Cause;
    switch (cause) {
        case Cause::sessionCallLimit: return Engine::sessionCallLimitText;
        case Cause::agentShare: return Engine::agentShareText;
        case Cause::missionAlreadyRunning: return Engine::missionAlreadyRunningText;
        case Cause::noActiveMission: return Engine::noActiveMissionText;
        case Cause::anotherRequestPending: return Engine::anotherRequestPendingText;
        case Cause::applicationNotRunning: return Engine::applicationNotRunningText;
        // Leaves the switch for the shared return below, which gives every path a text.
        case Cause::noAnswerInTime: break;
    }
    return Engine::noAnswerInTimeText;
}

// Each descriptor's name must spell a ZolvatMCPTool, because the converted value is dereferenced
// without a check.
std::set<ZolvatMCPTool> toolsOf(const std::vector<ZolvatMCPToolDescriptor>& descriptors) {
    std::set<ZolvatMCPTool> tools;
    for (const auto& descriptor : descriptors) tools.insert(*fromString<ZolvatMCPTool>(descriptor.name));
    return tools;
}

}  // namespace

// One list feeds both the session's tool set and the tools list sent to the client, so the two
// agree.
ZolvatMCPDevelopmentServerEngine ZolvatMCPDevelopmentServerEngine::makeReadOnly(ToolDispatcher dispatcher) {
    const auto& descriptors = ZolvatMCPToolCatalog::readOnlyDescriptors();
    return {ZolvatMCPServerSession(toolsOf(descriptors)), std::move(dispatcher), descriptors};
}

ZolvatMCPDevelopmentServerEngine ZolvatMCPDevelopmentServerEngine::makeFull(ToolDispatcher dispatcher) {
    const auto& descriptors = ZolvatMCPToolCatalog::descriptors();
    return {ZolvatMCPServerSession(toolsOf(descriptors)), std::move(dispatcher), descriptors};
}

// Must not be given an Initialized effect: whatever is not one of the first three is read as
// DispatchTool, and std::get throws on anything else. handleLine returns before that can happen.
ZolvatMCPOutboundMessage ZolvatMCPDevelopmentServerEngine::reply(const ZolvatMCPServerEffect& effect) {
    if (const auto* initialize = std::get_if<ServerEffect::SendInitializeResult>(&effect.value)) {
        return {Reply::InitializeResult{initialize->id}};
    }
    if (const auto* list = std::get_if<ServerEffect::SendToolsList>(&effect.value)) {
        return {Reply::ToolsListResult{list->id, descriptors}};
    }
    if (const auto* ping = std::get_if<ServerEffect::SendPingResult>(&effect.value)) return {Reply::PingResult{ping->id}};
    const auto& dispatch = std::get<ServerEffect::DispatchTool>(effect.value);
    // Without a dispatcher, initialization, ping and the tools list still work; only tool calls
    // report the bridge as unavailable.
    if (!toolDispatcher) return {Reply::ToolResult{dispatch.id, std::string(bridgeUnavailableText), true}};
    try {
        // Encoding sits inside the try as well, so a payload that cannot be encoded is answered
        // with the refusal text and not as a protocol error.
        std::string text = ZolvatMCPWireCodec::encodeJSONValue(toolDispatcher(dispatch.call, dispatch.arguments));
        return {Reply::ToolResult{dispatch.id, std::move(text), false}};
    } catch (const CallNotServed& notServed) {
        return {Reply::ToolResult{dispatch.id, std::string(notServedText(notServed.cause)), true}};
    } catch (...) {
        // What the dispatcher threw stays private to the tool.
        std::string_view refusal = isReadTool(dispatch.call.tool) ? readRefusedText : mutationRefusedText;
        return {Reply::ToolResult{dispatch.id, std::string(refusal), true}};
    }
}

std::string ZolvatMCPDevelopmentServerEngine::handleLine(std::string_view line) {
    // Set as soon as decoding succeeds, so a later refusal by the session can still name the
    // request. The failure below it is what the catch-all leaves in place.
    std::optional<ZolvatMCPRequestID> id;
    ErrorReply failure{kServerError, kInvalidRequest};
    try {
        ZolvatMCPInboundMessage message = ZolvatMCPWireCodec::decodeInbound(line);
        id = message.requestID();
        ZolvatMCPServerEffect effect = session.step(message);
        if (std::holds_alternative<ServerEffect::Initialized>(effect.value)) return {};
        return ZolvatMCPOutboundCodec::encode(reply(effect));
    } catch (const ZolvatMCPWireError& error) {
        failure = errorReply(error);
    } catch (const ZolvatMCPServerSessionError& error) {
        failure = errorReply(error);
    } catch (const ZolvatMCPToolArgumentError&) {
        failure = {kInvalidParams, kInvalidRequest};
    } catch (...) {
        // A reply that could not be encoded, or a digest that could not be computed.
    }
    // A notification is never answered, refused or not, known or not.
    if (!id && ZolvatMCPWireCodec::isNotification(line)) return {};
    // A line that failed to decode may still show its identifier; if it does not, the error goes
    // out without one.
    if (!id) id = ZolvatMCPWireCodec::readableRequestID(line);
    try {
        return ZolvatMCPOutboundCodec::encode({Reply::Error{id, failure.code, failure.message}});
    } catch (...) {
        return {};
    }
}

// Used for a frame refused before it became a line: there is no text to take an identifier from,
// and the session is left untouched.
std::string ZolvatMCPDevelopmentServerEngine::refuseFrame(const ZolvatMCPWireError& error) const {
    const ErrorReply failure = errorReply(error);
    try {
        return ZolvatMCPOutboundCodec::encode({Reply::Error{std::nullopt, failure.code, failure.message}});
    } catch (...) {
        return {};
    }
}

}  // namespace zolvat
