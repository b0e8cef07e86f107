/*
 * Checks each inbound message against the handshake and returns the one effect the engine must
 * carry out; it runs no tool itself. The state only moves forward, and a refused message throws
 * without moving it. Initialize, list and call requests draw on one shared set of used
 * identifiers.
 */
#include "core/mcp/ZolvatMCPServerSession.hpp"

#include <string>

namespace zolvat {

namespace {
using SessionCase = ZolvatMCPServerSessionError::Case;
using SessionState = ZolvatMCPServerSession::State;
using InboundMessage = ZolvatMCPInboundMessage;
using SessionEffect = ZolvatMCPServerEffect;

[[noreturn]] void failSession(SessionCase kind) { throw ZolvatMCPServerSessionError(kind); }
}  // namespace

void ZolvatMCPServerSession::remember(const ZolvatMCPRequestID& id) {
    // The limit is tested first, so with 1024 identifiers held even a repeated one reports
    // requestLimitExceeded. The initialize request takes one of the 1024.
    if (requestIDs.size() >= maximumRequestIDs) failSession(SessionCase::requestLimitExceeded);
    if (!requestIDs.insert(id).second) failSession(SessionCase::duplicateRequestID);
}

ZolvatMCPServerEffect ZolvatMCPServerSession::step(const ZolvatMCPInboundMessage& message) {
    // Answered at once in every state, and using up no identifier: it asks only whether the
    // server is there.
    if (const auto* ping = std::get_if<InboundMessage::Ping>(&message.value)) return {SessionEffect::SendPingResult{ping->id}};
    if (const auto* initialize = std::get_if<InboundMessage::Initialize>(&message.value)) {
        if (state != State::awaitingInitialize) failSession(SessionCase::duplicateInitialization);
        // This can throw, so it comes before the state changes.
        remember(initialize->id);
        state = State::awaitingInitialized;
        return {SessionEffect::SendInitializeResult{initialize->id}};
    }
    if (std::holds_alternative<InboundMessage::Initialized>(message.value)) {
        if (state != State::awaitingInitialized) failSession(SessionCase::unexpectedInitializedNotification);
        state = State::ready;
        return {SessionEffect::Initialized{}};
    }
    if (state == State::awaitingInitialize) failSession(SessionCase::initializationRequired);
    if (state == State::awaitingInitialized) failSession(SessionCase::initializedNotificationRequired);
    if (const auto* list = std::get_if<InboundMessage::ToolsList>(&message.value)) {
        remember(list->id);
        return {SessionEffect::SendToolsList{list->id}};
    }
    // std::get throws for any other kind, so a new message kind must be handled above.
    const auto& call = std::get<InboundMessage::ToolsCall>(message.value);
    // The identifier stays used even when the tool or its arguments are refused below.
    remember(call.id);
    // Tested before validation: a tool that is not allowed gives toolUnavailable whatever its
    // arguments are.
    if (!allowedTools.contains(call.tool)) failSession(SessionCase::toolUnavailable);
    return {SessionEffect::DispatchTool{call.id, validateToolCall(call.tool, call.arguments), call.arguments}};
}

}  // namespace zolvat
