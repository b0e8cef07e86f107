#pragma once

#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/mcp/ZolvatMCPOutboundCodec.hpp"
#include "core/mcp/ZolvatMCPServerSession.hpp"
#include "core/mcp/ZolvatMCPToolCatalog.hpp"

namespace zolvat {

// The MCP server of the command-line tool: one JSON-RPC line in, the reply line out.
struct ZolvatMCPDevelopmentServerEngine {
    // Performs one validated call, given with its arguments as the agent sent them, and returns its
    // payload, or throws; called at most once per accepted call and never retried. It may be
    // handed to another thread.
    using ToolDispatcher =
        std::function<ZolvatMCPJSONValue(const ZolvatMCPValidatedToolCall&, const ZolvatMCPJSONValue::Object& arguments)>;

    static constexpr std::string_view bridgeUnavailableText =
        "Zolvat app bridge is unavailable; no state or mutation authority was returned.";
    static constexpr std::string_view readRefusedText = "Zolvat app bridge refused the read; no state was returned.";
    static constexpr std::string_view mutationRefusedText =
        "Approval required or refused. Review the exact request in Zolvat Settings, then repeat the unchanged call.";
    // The refusals for load, each naming its cause. By the time each says, the calls that filled
    // the application have been answered or have given up (the bridge's clock window).
    static constexpr std::string_view noAnswerInTimeText =
        "Zolvat did not answer this call in time. Try it again in 5 seconds.";
    static constexpr std::string_view sessionCallLimitText =
        "This session has made as many calls as Zolvat answers for one session within 5 seconds. Try it again in 5 "
        "seconds.";
    static constexpr std::string_view agentShareText =
        "Zolvat is busy: this agent's sessions hold the most of the calls it remembers, more than their share. Try it "
        "again in 5 seconds.";
    static constexpr std::string_view applicationNotRunningText =
        "Zolvat is not running; no state or mutation authority was returned.";
    // Mutations the application refused for its state: an approval would not change the answer.
    static constexpr std::string_view missionAlreadyRunningText =
        "Zolvat refused the request: a mission is already running; nothing changed.";
    static constexpr std::string_view noActiveMissionText =
        "Zolvat refused the request: no such active mission; nothing changed.";
    static constexpr std::string_view anotherRequestPendingText =
        "Zolvat refused the request: another request waits for approval in Zolvat Settings; nothing changed. Try it "
        "again once that request is answered.";

    // Thrown by a dispatcher when the application could not take the call, for its load or its
    // state, or is gone; the agent is told why instead of being sent to an approval.
    struct CallNotServed : std::exception {
        enum class Cause {
            // No answer within the bridge's clock window: busy, stopped or hung.
            noAnswerInTime,
            // The session's own calls within the clock window.
            sessionCallLimit,
            // The calls of all the sessions of the agent that started this one.
            agentShare,
            missionAlreadyRunning,
            noActiveMission,
            anotherRequestPending,
            // The application quit after the tool found it.
            applicationNotRunning
        };
        explicit CallNotServed(Cause cause) : cause(cause) {}
        const char* what() const noexcept override { return "call not served"; }
        Cause cause;
    };

    ZolvatMCPServerSession session;
    ToolDispatcher toolDispatcher;  // empty: every call answers the bridge-unavailable text
    std::vector<ZolvatMCPToolDescriptor> descriptors;

    // The four read tools.
    static ZolvatMCPDevelopmentServerEngine makeReadOnly(ToolDispatcher dispatcher = {});
    // All eight tools.
    static ZolvatMCPDevelopmentServerEngine makeFull(ToolDispatcher dispatcher);

    // The bytes to write (empty for none). Never throws; a refused line changes no state beyond
    // the request identifier that the session accepted.
    std::string handleLine(std::string_view line);
    // The reply to a line that the framer refused before it ended (it ran past the bound): its id
    // was never kept, so the reply carries none. Never throws.
    std::string refuseFrame(const ZolvatMCPWireError& error) const;

private:
    ZolvatMCPOutboundMessage reply(const ZolvatMCPServerEffect& effect);
};

}  // namespace zolvat
