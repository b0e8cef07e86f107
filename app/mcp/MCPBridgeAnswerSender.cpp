/*
 * Finishes writing partly sent frames to their sockets from a single thread. send() queues a
 * connection under the lock and signals an eventfd; run() moves the queue into its own list, polls
 * those sockets for room and lets sendSome() advance the ready ones. The lock covers just the
 * queue and the closing flag, so a caller does not wait for a socket write. close() sets the flag,
 * wakes the thread and joins it.
 */
#include "app/mcp/MCPBridgeAnswerSender.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace zolvat {

struct MCPBridgeAnswerSender::Pending {
    enum class Progress { sending, finished };

    // Takes what the socket takes now, without waiting; a peer that has gone finishes it too.
    Progress sendSome() {
        while (sent < frame.size()) {
            // Resumes at `sent`: with 300 of 1000 bytes out, a call that takes 500 moves it to
            // 800, and the last 200 follow once poll reports room. MSG_NOSIGNAL makes writing to a
            // gone peer an error instead of a SIGPIPE.
            ssize_t count = ::send(connection.get(), frame.data() + sent, frame.size() - sent,
                                   MSG_DONTWAIT | MSG_NOSIGNAL);
            if (count < 0 && errno == EINTR) continue;
            if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Progress::sending;
            if (count <= 0) return Progress::finished;
            sent += static_cast<std::size_t>(count);
        }
        return Progress::finished;
    }

    Files::FileDescriptor connection;
    Bytes frame;
    std::size_t sent = 0;
};

struct MCPBridgeAnswerSender::State {
    // Written to wake the sender's thread for a new answer or for closing.
    Files::FileDescriptor wake;
    std::mutex lock;
    std::vector<Pending> arrivals;
    bool closing = false;
    std::thread thread;

    void signal() {
        const std::uint64_t one = 1;
        (void)::write(wake.get(), &one, sizeof one);
    }
};

MCPBridgeAnswerSender::MCPBridgeAnswerSender() : state_(std::make_unique<State>()) {
    state_->wake = Files::FileDescriptor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!state_->wake.isOpen()) throw std::system_error(errno, std::generic_category(), "eventfd");
    // Started last, because run() uses the eventfd at once.
    state_->thread = std::thread([this] { run(); });
}

MCPBridgeAnswerSender::~MCPBridgeAnswerSender() { close(); }

void MCPBridgeAnswerSender::send(Files::FileDescriptor connection, Bytes frame, std::size_t sent) {
    {
        std::lock_guard guard(state_->lock);
        if (state_->closing) return;
        state_->arrivals.push_back(Pending{std::move(connection), std::move(frame), sent});
    }
    state_->signal();
}

void MCPBridgeAnswerSender::close() {
    {
        std::lock_guard guard(state_->lock);
        state_->closing = true;
    }
    state_->signal();
    if (state_->thread.joinable()) state_->thread.join();
}

void MCPBridgeAnswerSender::run() {
    // Oldest first: answers arrive in the order the main thread gave them.
    std::vector<Pending> sending;
    std::vector<pollfd> watched;
    for (;;) {
        {
            std::lock_guard guard(state_->lock);
            // What is still unsent is closed with the sender.
            if (state_->closing) return;
            std::move(state_->arrivals.begin(), state_->arrivals.end(), std::back_inserter(sending));
            state_->arrivals.clear();
        }
        if (sending.size() > capacity) sending.erase(sending.begin(), sending.end() - capacity);

        watched.assign(1, pollfd{state_->wake.get(), POLLIN, 0});
        for (const Pending& answer : sending) watched.push_back(pollfd{answer.connection.get(), POLLOUT, 0});
        // After a failed poll, such as one interrupted by a signal, the answers stay in `sending`
        // for the next round.
        if (::poll(watched.data(), watched.size(), -1) < 0) continue;

        if (watched[0].revents != 0) {
            // Reading resets the counter; left set, it would make every later poll return at once.
            // Several signals may merge into one wake, which is enough because the next round
            // takes the whole queue.
            std::uint64_t count = 0;
            (void)::read(state_->wake.get(), &count, sizeof count);
        }
        std::vector<Pending> kept;
        kept.reserve(sending.size());
        for (std::size_t i = 0; i < sending.size(); ++i) {
            // Slot 0 is the eventfd, so sending[i] is watched at i + 1. Errors and hang-ups set
            // revents too, which lets sendSome() meet the failure and finish.
            const bool ready = watched[i + 1].revents != 0;
            if (!ready || sending[i].sendSome() == Pending::Progress::sending) kept.push_back(std::move(sending[i]));
        }
        sending = std::move(kept);
    }
}

}  // namespace zolvat
