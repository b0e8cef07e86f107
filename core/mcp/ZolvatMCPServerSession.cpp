#include "core/mcp/ZolvatMCPServerSession.hpp"

#include <string>

namespace zolvat {

namespace {
using Case = ZolvatMCPServerSessionError::Case;
using State = ZolvatMCPServerSession::State;
using Message = ZolvatMCPInboundMessage;
using Effect = ZolvatMCPServerEffect;

[[noreturn]] void fail(Case kind) { throw ZolvatMCPServerSessionError(kind); }
}  // namespace

void ZolvatMCPServerSession::remember(const ZolvatMCPRequestID& id) {
    if (requestIDs.size() >= maximumRequestIDs) fail(Case::requestLimitExceeded);
    if (!requestIDs.insert(id).second) fail(Case::duplicateRequestID);
}

ZolvatMCPServerEffect ZolvatMCPServerSession::step(const ZolvatMCPInboundMessage& message) {
    if (const auto* initialize = std::get_if<Message::Initialize>(&message.value)) {
        if (state != State::awaitingInitialize) fail(Case::duplicateInitialization);
        remember(initialize->id);
        state = State::awaitingInitialized;
        return {Effect::SendInitializeResult{initialize->id}};
    }
    if (std::holds_alternative<Message::Initialized>(message.value)) {
        if (state != State::awaitingInitialized) fail(Case::unexpectedInitializedNotification);
        state = State::ready;
        return {Effect::Initialized{}};
    }
    if (state == State::awaitingInitialize) fail(Case::initializationRequired);
    if (state == State::awaitingInitialized) fail(Case::initializedNotificationRequired);
    if (const auto* list = std::get_if<Message::ToolsList>(&message.value)) {
        remember(list->id);
        return {Effect::SendToolsList{list->id}};
    }
    const auto& call = std::get<Message::ToolsCall>(message.value);
    // The identifier stays used even when the tool or its arguments are refused below.
    remember(call.id);
    if (!allowedTools.contains(call.tool)) fail(Case::toolUnavailable);
    return {Effect::DispatchTool{call.id, validateToolCall(call.tool, call.arguments), call.arguments}};
}

}  // namespace zolvat
