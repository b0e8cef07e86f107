#pragma once

// Two ends of one in-memory stream, for tests of code that talks over a network connection.
// Completions run synchronously inside the call that satisfies them. Switches make an end stay
// waiting, fail or be cancelled when started, or fail its sends; every write is logged.

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/NetworkConnection.hpp"

namespace zolvat::testing {

class InMemoryNetworkConnection final : public platform::NetworkConnection {
public:
    enum class StartBehaviour { ready, stayWaiting, fail, cancel };

    static std::pair<std::shared_ptr<InMemoryNetworkConnection>, std::shared_ptr<InMemoryNetworkConnection>> makePair();

    void setStateUpdateHandler(StateHandler handler) override;
    void start() override;
    void send(Bytes data, SendCompletion completion) override;
    void receive(std::size_t minimumLength, std::size_t maximumLength, ReceiveCompletion completion) override;
    void cancel() override;

    // Ends this side's stream: the peer's receives then see the end of the stream.
    void finishStream();
    // Hands bytes to this end as if the peer had sent them.
    void deliver(const Bytes& data);

    StartBehaviour startBehaviour = StartBehaviour::ready;
    std::string failureDescription = "The network is down.";
    std::optional<std::string> sendFailure;

    std::vector<Bytes> writes() const;
    bool isCancelled() const;
    bool isStarted() const;
    std::size_t pendingReceiveCount() const;

private:
    struct Link;
    InMemoryNetworkConnection(std::shared_ptr<Link> link, int side) : link_(std::move(link)), side_(side) {}
    void serve();
    void report(platform::NetworkConnectionState state);

    std::shared_ptr<Link> link_;
    int side_;
};

}  // namespace zolvat::testing
