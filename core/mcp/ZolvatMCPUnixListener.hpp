#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <mutex>

#include "core/mcp/ZolvatMCPUnixSocketEndpoint.hpp"

namespace zolvat {

// The application's listening end of the bridge. It replaces a stale socket file of its own user,
// refuses to start over a live one, gives its socket file the mode asked (0600 unless a service
// open to other users admits its peers by their code alone), and on close removes the file only
// while it is still the one it bound.
class ZolvatMCPUnixListener {
public:
    // The kernel's queue of connections not yet accepted: a burst of callers (many agents starting
    // at once) waits in it until a connection in service ends, rather than being refused at connect.
    static constexpr int defaultQueueLength = SOMAXCONN;

    // Opens and listens; throws ZolvatMCPUnixSocketEndpointError.
    explicit ZolvatMCPUnixListener(std::filesystem::path socketURL, mode_t socketMode = 0600,
                                   int queueLength = defaultQueueLength);
    ~ZolvatMCPUnixListener();
    ZolvatMCPUnixListener(const ZolvatMCPUnixListener&) = delete;
    ZolvatMCPUnixListener& operator=(const ZolvatMCPUnixListener&) = delete;

    // Blocks for the next connection, whose descriptor (configured like every bridge descriptor)
    // belongs to the caller. Throws `acceptFailed` (also once closed) or `createFailed`.
    int accept();
    // Stops listening and removes the socket file if it is still this listener's. Any thread,
    // any number of times; a blocked accept() returns with `acceptFailed`.
    void close();

    const std::filesystem::path& socketURL() const { return socketURL_; }

private:
    // Open from construction to destruction.
    int descriptor_ = -1;
    std::mutex lock_;
    bool isClosed_ = false;
    std::filesystem::path socketURL_;
    dev_t socketDevice_ = 0;
    ino_t socketInode_ = 0;
};

}  // namespace zolvat
