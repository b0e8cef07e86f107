#pragma once

#include <filesystem>
#include <optional>

#include "platform/TLSConnectionFactory.hpp"

namespace zolvat::platform {

// TLS over TCP with OpenSSL, one worker thread per connection, which alone touches the socket and
// the TLS session and reports on its own thread. Certificates are checked against the system's trust store and the host name
// (or address literal); `additionalTrustAnchors`, a PEM file, adds authorities to that store, for
// a broker of one's own.
class LinuxTLSConnectionFactory final : public TLSConnectionFactory {
public:
    explicit LinuxTLSConnectionFactory(std::optional<std::filesystem::path> additionalTrustAnchors = std::nullopt)
        : additionalTrustAnchors_(std::move(additionalTrustAnchors)) {}

    std::unique_ptr<NetworkConnection> makeTLSConnection(const std::string& host, std::uint16_t port,
                                                         TLSProtocolVersion minimumVersion) override;

private:
    std::optional<std::filesystem::path> additionalTrustAnchors_;
};

}  // namespace zolvat::platform
