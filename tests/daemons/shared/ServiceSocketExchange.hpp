#pragma once

// One message to a daemon's socket and its answer, as a client of the service sends it.

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/mcp/ZolvatMCPUnixConnector.hpp"
#include "daemons/shared/ServiceSocket.hpp"

namespace zolvat::testing {

// The answer, or none when the session ended unanswered.
inline std::optional<std::string> exchangeOnce(const std::filesystem::path& socket, const std::string& message) {
    const int descriptor = ZolvatMCPUnixConnector::connect(socket);
    std::optional<std::string> answer;
    try {
        ServiceSocket::writeMessage(descriptor, message);
        answer = ServiceSocket::readMessage(descriptor);
    } catch (const std::exception&) {
    }
    ::close(descriptor);
    return answer;
}

}  // namespace zolvat::testing
