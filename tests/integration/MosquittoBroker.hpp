#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat::testing {

// A real MQTT 5 broker on loopback for one test: mosquitto with TLS on a free port of 127.0.0.1
// (and of ::1 where the machine has it), a certificate authority and server certificate made for
// the occasion (for "localhost", 127.0.0.1 and ::1) and one user. `start` answers false when no
// mosquitto is installed, so the test can skip.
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
    // Whether the broker also listens on ::1, on the same port.
    bool listensOnIPv6() const { return listensOnIPv6_; }
    // The PEM file of the authority that signed the broker's certificate.
    std::filesystem::path certificateAuthority() const { return folder_ / "ca.pem"; }

private:
    TemporaryDirectory folder_{"zolvat-mosquitto"};
    std::uint16_t port_ = 0;
    bool listensOnIPv6_ = false;
    pid_t pid_ = -1;
};

}  // namespace zolvat::testing
