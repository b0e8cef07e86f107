#pragma once

// The privileged services' message channel: one unix-domain socket per service name, messages
// framed by a 4-byte big-endian length. The daemons listen on it and the application calls it.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace zolvat {

namespace ServiceSocket {

inline constexpr std::size_t maximumMessageSize = 65536;

// Where the daemons' sockets live on this system.
std::filesystem::path standardFolder();
std::filesystem::path path(const std::filesystem::path& folder, const std::string& serviceName);

// Throw ZolvatMCPUnixSocketConnectionError; a message over the limit is refused before it is
// read or written (readFailed / writeFailed).
void writeMessage(int descriptor, const std::string& body);
// None when the peer closed cleanly before a new message.
std::optional<std::string> readMessage(int descriptor);

}  // namespace ServiceSocket

}  // namespace zolvat
