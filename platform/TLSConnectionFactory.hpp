#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/NetworkConnection.hpp"

namespace zolvat::platform {

enum class TLSProtocolVersion : std::uint16_t { tls12 = 0x0303, tls13 = 0x0304 };

// Outgoing TCP connections secured with TLS. The server's certificate is judged by the default
// trust rules for the host name or address literal it was asked for; an IPv6 literal may come in
// brackets and with a zone ("[fe80::1%eth0]").
class TLSConnectionFactory {
public:
    virtual ~TLSConnectionFactory() = default;
    // Not yet started. Throws std::invalid_argument for a port no connection can use.
    virtual std::unique_ptr<NetworkConnection> makeTLSConnection(const std::string& host, std::uint16_t port,
                                                                 TLSProtocolVersion minimumVersion) = 0;
};

}  // namespace zolvat::platform
