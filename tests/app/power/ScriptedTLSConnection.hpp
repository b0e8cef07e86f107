#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/TLSConnectionFactory.hpp"

namespace zolvat::testing {

// One end of a connection that the test scripts by hand, unlike the in-memory pair: it records
// what the client sends and asks for, and the test completes each receive with any mix of bytes,
// end of stream and error, fails sends and reports states when it chooses.
class ScriptedTLSConnection final : public platform::NetworkConnection {
public:
    struct Log {
        std::string host;
        std::uint16_t port = 0;
        platform::TLSProtocolVersion minimumVersion = platform::TLSProtocolVersion::tls12;
        bool started = false;
        bool cancelled = false;
        std::vector<Bytes> sent;
        std::vector<SendCompletion> sendCompletions;
        std::vector<ReceiveCompletion> receives;  // outstanding, oldest first
        StateHandler stateHandler;

        bool connected() const { return started && !cancelled; }
        void report(platform::NetworkConnectionStateKind kind) { stateHandler({kind, {}}); }
    };

    explicit ScriptedTLSConnection(std::shared_ptr<Log> log) : log_(std::move(log)) {}

    void setStateUpdateHandler(StateHandler handler) override { log_->stateHandler = std::move(handler); }
    void start() override { log_->started = true; }
    void receive(std::size_t, std::size_t, ReceiveCompletion completion) override {
        log_->receives.push_back(std::move(completion));
    }
    void send(Bytes data, SendCompletion completion) override {
        log_->sent.push_back(std::move(data));
        log_->sendCompletions.push_back(std::move(completion));
    }
    void cancel() override { log_->cancelled = true; }

private:
    std::shared_ptr<Log> log_;
};

class ScriptedTLSNetwork final : public platform::TLSConnectionFactory {
public:
    std::unique_ptr<platform::NetworkConnection> makeTLSConnection(const std::string& host, std::uint16_t port,
                                                                   platform::TLSProtocolVersion minimumVersion) override {
        if (port == refusedPort) throw std::invalid_argument("refused port");
        auto log = std::make_shared<ScriptedTLSConnection::Log>();
        log->host = host, log->port = port, log->minimumVersion = minimumVersion;
        connections.push_back(log);
        return std::make_unique<ScriptedTLSConnection>(log);
    }

    ScriptedTLSConnection::Log& last() { return *connections.back(); }

    std::optional<std::uint16_t> refusedPort;
    std::vector<std::shared_ptr<ScriptedTLSConnection::Log>> connections;
};

}  // namespace zolvat::testing
