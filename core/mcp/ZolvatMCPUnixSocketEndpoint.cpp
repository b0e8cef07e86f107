/*
 * Builds the Unix socket address for a path, sets the time limits on a bridge descriptor and words
 * the endpoint errors. Both helpers report failure by throwing the shared error type, whose text
 * is composed once by describe and used for the exception message and for description().
 */
#include "core/mcp/ZolvatMCPUnixSocketEndpoint.hpp"

#include <sys/time.h>

#include <cstddef>
#include <cstring>

namespace zolvat {

namespace {
std::string describe(ZolvatMCPUnixSocketEndpointError::Case kind, std::int32_t errorNumber) {
    std::string text(ZolvatMCPUnixSocketEndpointError::caseName(kind));
    if (kind == ZolvatMCPUnixSocketEndpointError::Case::connectFailed) {
        text += "(errno: " + std::to_string(errorNumber) + ")";
    }
    return text;
}
}  // namespace

// The message passed to the base carries textPrefix, while description() gives the same text
// without it.
ZolvatMCPUnixSocketEndpointError::ZolvatMCPUnixSocketEndpointError(Case kind, std::int32_t errorNumber)
    : CaseError(kind, std::string(textPrefix) + describe(kind, errorNumber)), errorNumber_(errorNumber) {}

ZolvatMCPUnixSocketEndpointError ZolvatMCPUnixSocketEndpointError::connectFailed(std::int32_t errorNumber) {
    return ZolvatMCPUnixSocketEndpointError(Case::connectFailed, errorNumber);
}

std::string ZolvatMCPUnixSocketEndpointError::description() const { return describe(kind(), errorNumber_); }

ZolvatMCPUnixSocketAddress ZolvatMCPUnixSocketAddress::make(const std::filesystem::path& path) {
    const std::string& bytes = path.native();
    if (bytes.empty() || bytes.size() > maximumPathLength) {
        throw ZolvatMCPUnixSocketEndpointError(ZolvatMCPUnixSocketEndpointError::Case::pathTooLong);
    }
    ZolvatMCPUnixSocketAddress result;
    result.address.sun_family = AF_UNIX;
    // The record starts zeroed, so the byte after the copied path is already the terminator; even
    // a path of 103 bytes leaves room for it.
    std::memcpy(result.address.sun_path, bytes.data(), bytes.size());
    // The family header, the path and its terminating zero byte.
    result.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + bytes.size() + 1);
    return result;
}

void configureBridgeDescriptor(int descriptor) {
    timeval timeout{static_cast<time_t>(bridgeDescriptorTimeLimit.count()), 0};
    // Either option failing is an error, and the descriptor is left open for the caller to close.
    if (::setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0 ||
        ::setsockopt(descriptor, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) != 0) {
        throw ZolvatMCPUnixSocketEndpointError(ZolvatMCPUnixSocketEndpointError::Case::createFailed);
    }
}

}  // namespace zolvat
