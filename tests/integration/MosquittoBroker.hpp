#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/Bytes.hpp"
#include "platform/NetworkConnection.hpp"

#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat::testing {

// A real MQTT 5 broker on loopback for one test: mosquitto with TLS on a free port of 127.0.0.1
// (and of ::1 where the machine has it), a certificate authority and server certificate made for
// the occasion (for "localhost", 127.0.0.1 and ::1) and two users: the computer's and an
// observer's. `start` answers false when no mosquitto is installed, so the test can skip.
class MosquittoBroker {
public:
    static constexpr const char* username = "meter-reader";
    static constexpr const char* password = "broker-secret";
    static constexpr const char* observerUsername = "observer";
    static constexpr const char* observerPassword = "observer-secret";

    MosquittoBroker();
    ~MosquittoBroker();
    MosquittoBroker(const MosquittoBroker&) = delete;
    MosquittoBroker& operator=(const MosquittoBroker&) = delete;

    // Access rules in mosquitto's ACL form, given before `start`; without them every user may
    // read and write every topic.
    void setAccessRules(std::string rules) { accessRules_ = std::move(rules); }
    bool start();
    // The broker stops answering without closing a connection (SIGSTOP), and goes on (SIGCONT).
    void pause();
    void resume();
    // Stops the broker (every connection closes) and starts it again on the same port.
    void restart();
    std::uint16_t port() const { return port_; }
    // A port of 127.0.0.1 where nothing listens, as at a stopped broker.
    static std::uint16_t unusedPort();
    // A listener of the same broker without TLS, as a broker's plain MQTT port is.
    std::uint16_t plainPort() const { return plainPort_; }
    // Whether the broker also listens on ::1, on the same port.
    bool listensOnIPv6() const { return listensOnIPv6_; }
    // The PEM file of the authority that signed the broker's certificate.
    std::filesystem::path certificateAuthority() const { return folder_ / "ca.pem"; }

private:
    void launch();
    void terminate();

    TemporaryDirectory folder_{"zolvat-mosquitto"};
    std::optional<std::string> accessRules_;
    std::filesystem::path program_;
    std::uint16_t port_ = 0;
    std::uint16_t plainPort_ = 0;
    bool listensOnIPv6_ = false;
    pid_t pid_ = -1;
};

// A subscriber of the observer's on exact topics of the broker, over TLS, that keeps every
// publication it receives; for what the broker delivers, not what the client meant to send.
class BrokerTopicWatcher {
public:
    struct Publication {
        std::string topic;
        std::string payload;
        bool retained = false;
        double receivedAtSeconds = 0;  // on the continuous clock
    };

    // Connected and subscribed (to no topic, for a publisher) on return; throws when the broker
    // does not take it within 10 s.
    BrokerTopicWatcher(const MosquittoBroker& broker, const std::vector<std::string>& topics);
    ~BrokerTopicWatcher();
    BrokerTopicWatcher(const BrokerTopicWatcher&) = delete;
    BrokerTopicWatcher& operator=(const BrokerTopicWatcher&) = delete;

    std::vector<Publication> publications();
    // Publishes at QoS 1 with that message expiry, as a meter does; returns once the broker has
    // acknowledged it (throws when it does not within 10 s).
    void publish(const std::string& topic, const std::string& payload, std::uint32_t messageExpirySeconds);
    // Waits until some publication satisfies the condition (at most `timeoutSeconds`).
    std::optional<Publication> waitFor(const std::function<bool(const Publication&)>& condition,
                                       double timeoutSeconds = 10);

private:
    struct Session;
    std::shared_ptr<Session> session_;
    std::unique_ptr<platform::NetworkConnection> connection_;
};

}  // namespace zolvat::testing
