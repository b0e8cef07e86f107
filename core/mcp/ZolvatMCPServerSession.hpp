#pragma once

#include <cstddef>
#include <set>
#include <string_view>
#include <unordered_set>
#include <variant>

#include "base/CaseError.hpp"
#include "core/mcp/ZolvatMCPTool.hpp"
#include "core/mcp/ZolvatMCPValidatedToolCall.hpp"
#include "core/mcp/ZolvatMCPWireCodec.hpp"

namespace zolvat {

class ZolvatMCPServerSessionError : public CaseError<ZolvatMCPServerSessionError> {
public:
    ZOLVAT_ERROR_CASES(
        initializationRequired,
        duplicateInitialization,
        initializedNotificationRequired,
        unexpectedInitializedNotification,
        duplicateRequestID,
        requestLimitExceeded,
        toolUnavailable)
    static constexpr std::string_view textPrefix = "ZolvatMCPServerSessionError.";
    using CaseError::CaseError;
};

// What the session asks its engine to do.
struct ZolvatMCPServerEffect {
    struct SendInitializeResult {
        ZolvatMCPRequestID id;
        bool operator==(const SendInitializeResult&) const = default;
    };
    struct SendToolsList {
        ZolvatMCPRequestID id;
        bool operator==(const SendToolsList&) const = default;
    };
    struct DispatchTool {
        ZolvatMCPRequestID id;
        ZolvatMCPValidatedToolCall call;
        // As the agent gave them: what the call's digest covers, and so what the bridge carries.
        ZolvatMCPJSONValue::Object arguments;
        bool operator==(const DispatchTool&) const = default;
    };
    struct Initialized {
        bool operator==(const Initialized&) const = default;
    };
    struct SendPingResult {
        ZolvatMCPRequestID id;
        bool operator==(const SendPingResult&) const = default;
    };

    std::variant<SendInitializeResult, SendToolsList, DispatchTool, Initialized, SendPingResult> value;

    bool operator==(const ZolvatMCPServerEffect&) const = default;
};

// The MCP protocol state machine: "initialize", then the initialized notification, then tools.
// Request identifiers are used up when accepted and never forgotten, up to 1024 per session.
struct ZolvatMCPServerSession {
    enum class State { awaitingInitialize, awaitingInitialized, ready };

    static constexpr std::size_t maximumRequestIDs = 1024;

    State state = State::awaitingInitialize;
    std::unordered_set<ZolvatMCPRequestID> requestIDs;
    std::set<ZolvatMCPTool> allowedTools;

    explicit ZolvatMCPServerSession(std::set<ZolvatMCPTool> allowedTools) : allowedTools(std::move(allowedTools)) {}

    // Throws ZolvatMCPServerSessionError, or ZolvatMCPToolArgumentError from validation.
    ZolvatMCPServerEffect step(const ZolvatMCPInboundMessage& message);

private:
    void remember(const ZolvatMCPRequestID& id);
};

}  // namespace zolvat
