#pragma once

// What the bridge's listener and connector share: their error, the socket address, and the
// configuration every bridge descriptor gets (2-second send and receive time-outs; each is made
// close-on-exec by the call that creates it).

#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/CaseError.hpp"

namespace zolvat {

class ZolvatMCPUnixSocketEndpointError : public CaseError<ZolvatMCPUnixSocketEndpointError> {
public:
    ZOLVAT_ERROR_CASES(
        connectFailed,
        pathTooLong,
        endpointAlreadyActive,
        endpointSubstituted,
        createFailed,
        bindFailed,
        listenFailed,
        acceptFailed,
        permissionsFailed)
    static constexpr std::string_view textPrefix = "ZolvatMCPUnixSocketEndpointError.";

    using CaseError::CaseError;
    static ZolvatMCPUnixSocketEndpointError connectFailed(std::int32_t errorNumber);

    // The error number of a failed connect; 0 for the other cases.
    std::int32_t errorNumber() const { return errorNumber_; }
    // The case name, with its error number for a failed connect: "connectFailed(errno: 61)".
    std::string description() const;

    bool operator==(const ZolvatMCPUnixSocketEndpointError&) const = default;

private:
    ZolvatMCPUnixSocketEndpointError(Case kind, std::int32_t errorNumber);

    std::int32_t errorNumber_ = 0;
};

struct ZolvatMCPUnixSocketAddress {
    // The longest path that fits the platform's address record with its terminating zero byte.
    static constexpr std::size_t maximumPathLength = 103;

    sockaddr_un address{};
    socklen_t length = 0;  // the path's byte count plus 3

    // Throws `pathTooLong` for a path of 0 or more than 103 bytes.
    static ZolvatMCPUnixSocketAddress make(const std::filesystem::path& path);
};

// The bound on each read and each write of a bridge descriptor.
inline constexpr std::chrono::seconds bridgeDescriptorTimeLimit{2};

// SO_RCVTIMEO and SO_SNDTIMEO of `bridgeDescriptorTimeLimit`; throws `createFailed`.
void configureBridgeDescriptor(int descriptor);

}  // namespace zolvat
