#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "core/mcp/ZolvatMCPDevelopmentServerEngine.hpp"
#include "tools/mcp/MCPAppBridgeClient.hpp"

namespace zolvat {

// The program `zolvat-mcp`: it decides once, at start, whether the application's bridge answers,
// then pumps newline-delimited JSON-RPC from its input through the engine to its output.
struct MCPToolEntry {
    // Keeps a created client only when its health check passes; a failed check writes
    // "zolvat-mcp: app bridge unavailable (<reason>)" to `errorFD`, the reason being the socket
    // folder's problem when it cannot hold the socket. No client: nothing written.
    static std::shared_ptr<MCPAppBridgeClient> makeBridgeClient(std::unique_ptr<MCPAppBridgeClient> created,
                                                                int errorFD);
    // All eight tools through the client, or the four read tools answered as unavailable.
    static ZolvatMCPDevelopmentServerEngine makeEngine(std::shared_ptr<MCPAppBridgeClient> client);
    // Reads `inputFD` to its end; 0 after a clean end, 1 after any failure of the streams or of
    // the input's framing. `beforeWaiting`, when given, runs each time the replies to what has
    // arrived are written and the next read is about to wait for the agent.
    static int serve(ZolvatMCPDevelopmentServerEngine& engine, int inputFD, int outputFD, int errorFD,
                     const std::function<void()>& beforeWaiting = {});

    // "zolvat-mcp: app bridge unavailable (" + the first 80 characters of the failure's textual
    // form + ")" and a line feed.
    static std::string bridgeUnavailableLine(const std::exception_ptr& failure);
    static std::string bridgeUnavailableLine(std::string_view reason);
    // A failure's textual form: its case name, with a connect failure's error number
    // ("connectFailed(errno: 61)").
    static std::string describeFailure(const std::exception_ptr& failure);
};

}  // namespace zolvat
