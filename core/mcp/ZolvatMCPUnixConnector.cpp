/*
 * Opens a Unix stream socket, connects it to the bridge's path and hands the descriptor to the
 * caller.
 */
#include "core/mcp/ZolvatMCPUnixConnector.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "core/mcp/ZolvatMCPUnixSocketEndpoint.hpp"

namespace zolvat {

int ZolvatMCPUnixConnector::connect(const std::filesystem::path& socketURL) {
    int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) throw ZolvatMCPUnixSocketEndpointError(ZolvatMCPUnixSocketEndpointError::Case::createFailed);
    ZolvatMCPUnixSocketAddress address;
    // Either call may throw while the descriptor is a plain int that no destructor would close.
    try {
        configureBridgeDescriptor(descriptor);
        address = ZolvatMCPUnixSocketAddress::make(socketURL);
    } catch (...) {
        ::close(descriptor);
        throw;
    }
    if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address.address), address.length) != 0) {
        // Saved first, because close() may overwrite errno before the exception is built from it.
        int error = errno;
        ::close(descriptor);
        throw ZolvatMCPUnixSocketEndpointError::connectFailed(error);
    }
    return descriptor;
}

}  // namespace zolvat
