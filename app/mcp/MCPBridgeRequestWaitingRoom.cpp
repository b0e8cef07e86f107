/*
 * Collects request frames from many idle connections on one thread and hands each complete one to
 * a callback. enter() queues a connection under the lock and signals an eventfd; run() moves the
 * queue into its own list, drops what has expired, polls the rest and lets receive() gather the
 * bytes that came. A connection leaves the list when its request is delivered, it fails, its
 * deadline passes or the room is over capacity. close() sets a flag, and the thread makes one
 * final round before it is joined.
 */
#include "app/mcp/MCPBridgeRequestWaitingRoom.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <iterator>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "core/mcp/ZolvatMCPBridgeWireCodec.hpp"

namespace zolvat {

namespace {

using WaitingClock = std::chrono::steady_clock;

}  // namespace

// One connection and the part of its request frame that has arrived.
class MCPBridgeRequestWaitingRoom::Waiting {
public:
    enum class Progress { waiting, delivered, failed };

    Waiting(Files::FileDescriptor connection, WaitingClock::time_point deadline)
        : connection_(std::move(connection)), deadline_(deadline) {}

    int descriptor() const { return connection_.get(); }
    WaitingClock::time_point deadline() const { return deadline_; }

    // Takes what the socket holds now, without waiting.
    Progress receive() {
        for (;;) {
            // Asks for no more than the frame still lacks: first the length prefix, then the body
            // once its length is known. A complete frame returns in the same pass, even with a
            // body of zero bytes, so `wanted` is at least 1 here and a count of 0 below means the
            // peer has closed its end.
            const std::size_t wanted = frameSize() - received_.size();
            const std::size_t before = received_.size();
            received_.resize(before + wanted);
            ssize_t count = ::recv(connection_.get(), received_.data() + before, wanted, MSG_DONTWAIT);
            // Cuts the buffer back to what really arrived; a failed recv counts as 0 bytes and
            // leaves the earlier ones in place.
            received_.resize(before + static_cast<std::size_t>(std::max<ssize_t>(count, 0)));
            if (count == 0) return Progress::failed;
            if (count < 0) {
                if (errno == EINTR) continue;
                return errno == EAGAIN || errno == EWOULDBLOCK ? Progress::waiting : Progress::failed;
            }
            try {
                // The prefix may arrive in pieces, so its length is decoded when its last byte is
                // in. From then on frameSize() includes the body, and the next pass asks for that.
                if (received_.size() == ZolvatMCPBridgeWireCodec::lengthPrefixSize) {
                    bodyLength_ = ZolvatMCPBridgeWireCodec::decodeLengthPrefix(received_);
                }
                if (bodyLength_ && received_.size() == frameSize()) {
                    request_ = ZolvatMCPBridgeWireCodec::decodeRequest(
                        Bytes(received_.begin() + ZolvatMCPBridgeWireCodec::lengthPrefixSize, received_.end()));
                    return Progress::delivered;
                }
            } catch (const std::exception&) {
                // A length or body the codec refuses by throwing costs just this connection; an
                // exception escaping here would leave the room's thread and end the process.
                return Progress::failed;
            }
        }
    }

    Files::FileDescriptor takeConnection() { return std::move(connection_); }
    ZolvatMCPBridgeRequest takeRequest() { return std::move(request_); }

private:
    std::size_t frameSize() const {
        return ZolvatMCPBridgeWireCodec::lengthPrefixSize + (bodyLength_ ? *bodyLength_ : 0);
    }

    Files::FileDescriptor connection_;
    WaitingClock::time_point deadline_;
    Bytes received_;
    std::optional<std::size_t> bodyLength_;
    ZolvatMCPBridgeRequest request_;
};

struct MCPBridgeRequestWaitingRoom::State {
    RequestArrived requestArrived;
    // Written to wake the room's thread for a new connection or for closing.
    Files::FileDescriptor wake;
    std::mutex lock;
    std::vector<Waiting> arrivals;
    bool closing = false;
    std::thread thread;
};

MCPBridgeRequestWaitingRoom::MCPBridgeRequestWaitingRoom(RequestArrived requestArrived)
    : state_(std::make_unique<State>()) {
    state_->requestArrived = std::move(requestArrived);
    state_->wake = Files::FileDescriptor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!state_->wake.isOpen()) throw std::system_error(errno, std::generic_category(), "eventfd");
    // Started last, because run() uses the callback and the eventfd at once.
    state_->thread = std::thread([this] { run(); });
}

MCPBridgeRequestWaitingRoom::~MCPBridgeRequestWaitingRoom() { close(); }

void MCPBridgeRequestWaitingRoom::enter(Files::FileDescriptor connection, WaitingClock::time_point deadline) {
    {
        std::lock_guard guard(state_->lock);
        if (state_->closing) return;
        state_->arrivals.emplace_back(std::move(connection), deadline);
    }
    const std::uint64_t one = 1;
    (void)::write(state_->wake.get(), &one, sizeof one);
}

void MCPBridgeRequestWaitingRoom::close() {
    {
        std::lock_guard guard(state_->lock);
        state_->closing = true;
    }
    const std::uint64_t one = 1;
    (void)::write(state_->wake.get(), &one, sizeof one);
    // The thread is no longer joinable after a first close, so the destructor's call passes.
    // Called from requestArrived, this would have the thread join itself.
    if (state_->thread.joinable()) state_->thread.join();
}

void MCPBridgeRequestWaitingRoom::run() {
    // Oldest first: connections enter in the order they were accepted.
    std::vector<Waiting> waiting;
    std::vector<pollfd> watched;
    for (;;) {
        // Copied under the lock so that one round acts on one value: a round that sees it set
        // still takes in the last arrivals and delivers what is complete before it returns.
        bool closing;
        {
            std::lock_guard guard(state_->lock);
            closing = state_->closing;
            std::move(state_->arrivals.begin(), state_->arrivals.end(), std::back_inserter(waiting));
            state_->arrivals.clear();
        }
        // The oldest stand in front: with 260 waiting, the first 4 are closed and 256 stay.
        if (waiting.size() > capacity) waiting.erase(waiting.begin(), waiting.end() - capacity);

        const auto now = WaitingClock::now();
        // Expired connections go before the poll, so the nearest deadline left is later than `now`
        // and the timeout below is above zero.
        std::erase_if(waiting, [&](const Waiting& connection) { return connection.deadline() <= now; });
        auto nextDeadline = WaitingClock::time_point::max();
        watched.assign(1, pollfd{state_->wake.get(), POLLIN, 0});
        for (const Waiting& connection : waiting) {
            watched.push_back(pollfd{connection.descriptor(), POLLIN, 0});
            nextDeadline = std::min(nextDeadline, connection.deadline());
        }
        // Closing takes one last look, without waiting, at what has arrived.
        int timeout = -1;
        if (closing) {
            timeout = 0;
        } else if (nextDeadline != WaitingClock::time_point::max()) {
            // Rounded up: with 0.4 ms left the wait is 1 ms, where rounding down to 0 would spin
            // until the deadline.
            timeout = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(nextDeadline - now).count());
        }
        // While closing, a failed poll goes on to the return below instead of starting another
        // round.
        if (::poll(watched.data(), watched.size(), timeout) < 0 && !closing) continue;

        if (watched[0].revents != 0) {
            std::uint64_t count = 0;
            (void)::read(state_->wake.get(), &count, sizeof count);
        }
        std::vector<Waiting> kept;
        kept.reserve(waiting.size());
        for (std::size_t i = 0; i < waiting.size(); ++i) {
            Waiting& connection = waiting[i];
            // Slot 0 is the eventfd, so waiting[i] is watched at i + 1. A connection with no event
            // keeps its partial frame for a later round.
            const Waiting::Progress progress =
                watched[i + 1].revents != 0 ? connection.receive() : Waiting::Progress::waiting;
            if (progress == Waiting::Progress::waiting) kept.push_back(std::move(connection));
            if (progress == Waiting::Progress::delivered) {
                // Runs without the lock, so the callback may call enter(). The other connections
                // are not read until it returns.
                state_->requestArrived(connection.takeConnection(), connection.takeRequest());
            }
        }
        // What is still waiting is closed with the room.
        if (closing) return;
        waiting = std::move(kept);
    }
}

}  // namespace zolvat
