#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat::testing {

// A real MQTT 5 broker on loopback for one test: mosquitto with TLS on a free port, a certificate
// authority and server certificate made for the occasion (for "localhost" and 127.0.0.1) and one
// user. `start` answers false when no mosquitto is installed, so the test can skip.
class MosquittoBroker {
public:
    static constexpr const char* username = "meter-reader";
    static constexpr const char* password = "broker-secret";

    MosquittoBroker();
    ~MosquittoBroker();
    MosquittoBroker(const MosquittoBroker&) = delete;
    MosquittoBroker& operator=(const MosquittoBroker&) = delete;

    bool start();
    std::uint16_t port() const { return port_; }
    // The PEM file of the authority that signed the broker's certificate.
    std::filesystem::path certificateAuthority() const { return folder_ / "ca.pem"; }

private:
    TemporaryDirectory folder_{"zolvat-mosquitto"};
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace zolvat::testing
