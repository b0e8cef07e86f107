#pragma once

namespace zolvat {

// The application's end of the MCP bridge socket.
class MCPBridgeServing {
public:
    virtual ~MCPBridgeServing() = default;
    // True when the server listens (also when it already did).
    virtual bool start() = 0;
    // Harmless when not started.
    virtual void stop() = 0;
};

}  // namespace zolvat
