#pragma once

// What the bridge's listener and connector share: their error, the socket address, and the
// configuration every bridge descriptor gets (close-on-exec, 2-second send and receive time-outs).

#include <sys/socket.h>
#include <sys/un.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/Error.hpp"

namespace zolvat {

class ZolvatMCPUnixSocketEndpointError : public Error {
public:
    enum class Case {
        connectFailed,
        pathTooLong,
        endpointAlreadyActive,
        endpointSubstituted,
        createFailed,
        bindFailed,
        listenFailed,
        acceptFailed,
        permissionsFailed,
    };

    explicit ZolvatMCPUnixSocketEndpointError(Case kind);
    static ZolvatMCPUnixSocketEndpointError connectFailed(std::int32_t errorNumber);

    Case kind() const { return kind_; }
    // The error number of a failed connect; 0 for the other cases.
    std::int32_t errorNumber() const { return errorNumber_; }
    // The case name, with its error number for a failed connect: "connectFailed(errno: 61)".
    std::string description() const;

    bool operator==(const ZolvatMCPUnixSocketEndpointError& other) const {
        return kind_ == other.kind_ && errorNumber_ == other.errorNumber_;
    }

private:
    ZolvatMCPUnixSocketEndpointError(Case kind, std::int32_t errorNumber);

    Case kind_;
    std::int32_t errorNumber_ = 0;
};

std::string_view toString(ZolvatMCPUnixSocketEndpointError::Case kind);

struct ZolvatMCPUnixSocketAddress {
    // The longest path that fits the platform's address record with its terminating zero byte.
    static constexpr std::size_t maximumPathLength = 103;

    sockaddr_un address{};
    socklen_t length = 0;  // the path's byte count plus 3

    // Throws `pathTooLong` for a path of 0 or more than 103 bytes.
    static ZolvatMCPUnixSocketAddress make(const std::filesystem::path& path);
};

// Close-on-exec, then SO_RCVTIMEO and SO_SNDTIMEO of 2 seconds; throws `createFailed`.
void configureBridgeDescriptor(int descriptor);

}  // namespace zolvat
