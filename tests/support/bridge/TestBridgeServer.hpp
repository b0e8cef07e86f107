#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/Clock.hpp"
#include "base/UUID.hpp"
#include "core/mcp/ZolvatMCPBridgeMessages.hpp"
#include "core/mcp/ZolvatMCPUnixListener.hpp"
#include "platform/CodeIdentityService.hpp"

namespace zolvat::testing {

// A stand-in for the application's side of the bridge: it listens on a socket path, optionally
// authenticates each peer, reads one request and answers it as the test says.
class TestBridgeServer {
public:
    struct Reply {
        Reply(ZolvatMCPBridgeResult result, std::optional<UUID> serverInstanceID = std::nullopt,
              std::int64_t respondedAtOffsetMilliseconds = 0)
            : result(std::move(result)),
              serverInstanceID(serverInstanceID),
              respondedAtOffsetMilliseconds(respondedAtOffsetMilliseconds) {}

        ZolvatMCPBridgeResult result;
        std::optional<UUID> serverInstanceID;  // the server's own when absent
        std::int64_t respondedAtOffsetMilliseconds = 0;
    };
    // Nothing: the connection is closed without an answer.
    using Responder = std::function<std::optional<Reply>(const ZolvatMCPBridgeRequest&)>;

    struct PeerCheck {
        const platform::CodeIdentityService& codeIdentity;
        std::filesystem::path expectedExecutable;
        std::string signingIdentifier;
    };

    // The socket's folder must exist.
    TestBridgeServer(const std::filesystem::path& socketURL, Responder responder, const Clock& clock,
                     std::optional<PeerCheck> peerCheck = std::nullopt);
    ~TestBridgeServer();
    TestBridgeServer(const TestBridgeServer&) = delete;
    TestBridgeServer& operator=(const TestBridgeServer&) = delete;

    const UUID& serverInstanceID() const { return serverInstanceID_; }
    std::vector<ZolvatMCPBridgeRequest> requests() const;
    // The outcome of each peer check in order: "accepted", or the failure's case name.
    std::vector<std::string> peerChecks() const;

private:
    void serve();

    ZolvatMCPUnixListener listener_;
    Responder responder_;
    const Clock& clock_;
    std::optional<PeerCheck> peerCheck_;
    UUID serverInstanceID_ = UUID::random();
    mutable std::mutex lock_;
    std::vector<ZolvatMCPBridgeRequest> requests_;
    std::vector<std::string> peerChecks_;
    std::thread thread_;
};

}  // namespace zolvat::testing
