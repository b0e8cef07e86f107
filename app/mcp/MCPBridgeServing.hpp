#pragma once

#include <functional>
#include <string>

#include "core/mcp/ZolvatMCPBridgeMessages.hpp"

namespace zolvat {

// The controller's answer to an admitted read or mutation; always called on the main thread.
using MCPBridgeToolProvider = std::function<ZolvatMCPBridgeResult(const ZolvatMCPBridgeAdmittedOperation&)>;

// The application's end of the MCP bridge socket.
class MCPBridgeServing {
public:
    virtual ~MCPBridgeServing() = default;
    // True when the server listens (also when it already did).
    virtual bool start() = 0;
    // Why the last start failed (such as a socket folder open to others); empty while listening,
    // or when the reason is not known.
    virtual std::string startFailure() const { return {}; }
    // Harmless when not started.
    virtual void stop() = 0;
};

}  // namespace zolvat
