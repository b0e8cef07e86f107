/*
 * Both ends share one Link, guarded by one mutex, and find their own state in it by a side number,
 * 0 or 1. send() appends bytes to the other side's inbound buffer, receive() queues a request on
 * its own side, and serve() pairs the two in order. Handlers and completions run on the calling
 * thread with the lock released, so they may call back into the connection. The switches belong to
 * the object and not to the Link, so they affect one end only.
 */
#include "tests/support/InMemoryNetworkConnection.hpp"

#include <algorithm>

namespace zolvat::testing {

// ends[side_] is an end's own state and ends[1 - side_] its peer's. inbound holds bytes not yet
// handed to a receive, and each entry in receives pairs a maximum length with its completion.
struct InMemoryNetworkConnection::Link {
    struct End {
        StateHandler stateHandler;
        Bytes inbound;
        bool peerFinished = false;
        bool cancelled = false;
        bool started = false;
        std::vector<Bytes> writes;
        std::deque<std::pair<std::size_t, ReceiveCompletion>> receives;
    };
    mutable std::recursive_mutex mutex;
    End ends[2];
};

std::pair<std::shared_ptr<InMemoryNetworkConnection>, std::shared_ptr<InMemoryNetworkConnection>>
InMemoryNetworkConnection::makePair() {
    auto link = std::make_shared<Link>();
    return {std::shared_ptr<InMemoryNetworkConnection>(new InMemoryNetworkConnection(link, 0)),
            std::shared_ptr<InMemoryNetworkConnection>(new InMemoryNetworkConnection(link, 1))};
}

void InMemoryNetworkConnection::setStateUpdateHandler(StateHandler handler) {
    std::lock_guard lock(link_->mutex);
    link_->ends[side_].stateHandler = std::move(handler);
}

void InMemoryNetworkConnection::report(platform::NetworkConnectionState state) {
    StateHandler handler;
    {
        std::lock_guard lock(link_->mutex);
        handler = link_->ends[side_].stateHandler;
    }
    if (handler) handler(state);
}

void InMemoryNetworkConnection::start() {
    {
        std::lock_guard lock(link_->mutex);
        link_->ends[side_].started = true;
    }
    report({platform::NetworkConnectionStateKind::preparing, {}});
    switch (startBehaviour) {
        case StartBehaviour::ready: report({platform::NetworkConnectionStateKind::ready, {}}); break;
        case StartBehaviour::stayWaiting: report({platform::NetworkConnectionStateKind::waiting, {}}); break;
        case StartBehaviour::fail: report({platform::NetworkConnectionStateKind::failed, failureDescription}); break;
        case StartBehaviour::cancel: cancel(); break;
    }
}

void InMemoryNetworkConnection::send(Bytes data, SendCompletion completion) {
    {
        std::lock_guard lock(link_->mutex);
        auto& self = link_->ends[side_];
        // A failed or cancelled send is neither logged in writes nor seen by the peer.
        if (!sendFailure && !self.cancelled) {
            self.writes.push_back(data);
            auto& peer = link_->ends[1 - side_];
            peer.inbound.insert(peer.inbound.end(), data.begin(), data.end());
        }
    }
    if (sendFailure) {
        completion(sendFailure);
        return;
    }
    if (isCancelled()) {
        completion(std::string("The operation was cancelled."));
        return;
    }
    completion(std::nullopt);
    // A temporary object for the other side is enough to serve its receives, since the state
    // serve() works on is all in the shared Link.
    InMemoryNetworkConnection(link_, 1 - side_).serve();
}

void InMemoryNetworkConnection::deliver(const Bytes& data) {
    {
        std::lock_guard lock(link_->mutex);
        auto& self = link_->ends[side_];
        self.inbound.insert(self.inbound.end(), data.begin(), data.end());
    }
    serve();
}

// The minimum length is ignored: a receive completes with whatever has arrived, even one byte.
void InMemoryNetworkConnection::receive(std::size_t, std::size_t maximumLength, ReceiveCompletion completion) {
    {
        std::lock_guard lock(link_->mutex);
        link_->ends[side_].receives.emplace_back(maximumLength, std::move(completion));
    }
    serve();
}

// Completes the waiting receives of this end from what has arrived.
void InMemoryNetworkConnection::serve() {
    while (true) {
        ReceiveCompletion completion;
        Bytes data;
        bool complete = false;
        std::optional<std::string> error;
        {
            std::lock_guard lock(link_->mutex);
            auto& self = link_->ends[side_];
            if (self.receives.empty()) return;
            auto& [maximum, pending] = self.receives.front();
            // Cancellation is checked first, so bytes still buffered are then withheld. The end of
            // the stream is checked last: if the peer finishes after sending 10 bytes, all 10 are
            // read before complete is reported.
            if (self.cancelled) {
                error = "The operation was cancelled.";
            } else if (!self.inbound.empty()) {
                // With a maximum of 4 and 10 bytes buffered, this receive gets 4 and the other 6
                // stay for the next one.
                std::size_t take = std::min(maximum, self.inbound.size());
                data.assign(self.inbound.begin(), self.inbound.begin() + static_cast<std::ptrdiff_t>(take));
                self.inbound.erase(self.inbound.begin(), self.inbound.begin() + static_cast<std::ptrdiff_t>(take));
            } else if (self.peerFinished) {
                complete = true;
            } else {
                return;
            }
            // The entry leaves the queue before its completion runs, because that completion may
            // call receive() and so enter serve() again. The move comes before the pop, as pending
            // refers into the front entry.
            completion = std::move(pending);
            self.receives.pop_front();
        }
        completion(std::move(data), complete, error);
    }
}

void InMemoryNetworkConnection::cancel() {
    {
        std::lock_guard lock(link_->mutex);
        auto& self = link_->ends[side_];
        // A second cancel does nothing, so the cancelled state is reported once and a handler may
        // itself call cancel().
        if (self.cancelled) return;
        self.cancelled = true;
        link_->ends[1 - side_].peerFinished = true;
    }
    // This end's receives fail first, then the peer's see the end of the stream, and the state is
    // reported last.
    serve();
    InMemoryNetworkConnection(link_, 1 - side_).serve();
    report({platform::NetworkConnectionStateKind::cancelled, {}});
}

void InMemoryNetworkConnection::finishStream() {
    {
        std::lock_guard lock(link_->mutex);
        link_->ends[1 - side_].peerFinished = true;
    }
    InMemoryNetworkConnection(link_, 1 - side_).serve();
}

std::vector<Bytes> InMemoryNetworkConnection::writes() const {
    std::lock_guard lock(link_->mutex);
    return link_->ends[side_].writes;
}

bool InMemoryNetworkConnection::isCancelled() const {
    std::lock_guard lock(link_->mutex);
    return link_->ends[side_].cancelled;
}

bool InMemoryNetworkConnection::isStarted() const {
    std::lock_guard lock(link_->mutex);
    return link_->ends[side_].started;
}

std::size_t InMemoryNetworkConnection::pendingReceiveCount() const {
    std::lock_guard lock(link_->mutex);
    return link_->ends[side_].receives.size();
}

}  // namespace zolvat::testing
