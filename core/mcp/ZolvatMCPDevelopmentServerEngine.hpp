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
    static constexpr std::string_view applicationBusyText =
        "Zolvat is busy serving other agents and could not answer this call. Try it again in 5 seconds.";
    static constexpr std::string_view sessionCallLimitText =
        "This session has made as many calls as Zolvat answers for one session within 5 seconds. Try it again in 5 "
        "seconds.";
    static constexpr std::string_view agentShareText =
        "Zolvat is busy: this agent's sessions have made more of the calls it holds than its share. Try it again in 5 "
        "seconds.";

    // Thrown by a dispatcher when the application is running but could not take the call for its
    // load; the agent is told why and when to try again instead of being refused.
    struct ApplicationBusy : std::exception {
        enum class Cause {
            // Too busy with other agents' calls to answer in time.
            otherAgents,
            // The session's own calls within the clock window.
            sessionCallLimit,
            // The calls of all the sessions of the agent that started this one.
            agentShare
        };
        explicit ApplicationBusy(Cause cause) : cause(cause) {}
        const char* what() const noexcept override { return "application busy"; }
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

private:
    ZolvatMCPOutboundMessage reply(const ZolvatMCPServerEffect& effect);
};

}  // namespace zolvat
