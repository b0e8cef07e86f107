#include "app/mcp/MCPBridgeAnswerSender.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <filesystem>
#include <iterator>
#include <optional>
#include <system_error>
#include <vector>

namespace zolvat {
namespace answer_sender_tests {
namespace {

using Sender = MCPBridgeAnswerSender;

struct Connection {
    Files::FileDescriptor server;
    Files::FileDescriptor peer;
};

// The server's end sends through a small buffer, so that an answer of a few pages waits for its
// peer to read.
Connection connectionPair() {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) throw std::system_error(errno, std::generic_category());
    const int smallBuffer = 4096;
    (void)::setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &smallBuffer, sizeof smallBuffer);
    // A test that goes wrong fails instead of waiting without end.
    const timeval patience{10, 0};
    (void)::setsockopt(ends[1], SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    return {Files::FileDescriptor(ends[0]), Files::FileDescriptor(ends[1])};
}

Bytes answerFrame(std::size_t seed) {
    Bytes frame(64 * 1024);
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>((i * 31 + seed) % 251);
    return frame;
}

// Everything the peer receives until the server's end is closed; none when it stays open.
std::optional<Bytes> receivedUntilClosed(int peer) {
    Bytes received;
    std::uint8_t buffer[8192];
    for (;;) {
        ssize_t count = ::recv(peer, buffer, sizeof buffer, 0);
        if (count < 0 && errno == EINTR) continue;
        if (count == 0) return received;
        if (count < 0) return std::nullopt;
        received.insert(received.end(), buffer, buffer + count);
    }
}

// Waits until the server's end has been closed, reading nothing.
void waitUntilClosed(int peer) {
    pollfd entry{peer, POLLRDHUP, 0};
    while (::poll(&entry, 1, -1) < 0 && errno == EINTR) {
    }
}

std::size_t threadsOfThisProcess() {
    const std::filesystem::directory_iterator tasks("/proc/self/task");
    return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

// Peers that do not read their answers cost no thread each, and the readers among them get their
// answers whole, from where the first send left off, and then the end of the connection.
TEST(MCPBridgeAnswerSenderTests, AFloodOfPeersThatDoNotReadCostsNoThreadsAndTheReadersAreAnswered) {
    Sender sender;
    const std::size_t threadsBefore = threadsOfThisProcess();
    const std::size_t alreadySent = 5;
    std::vector<Files::FileDescriptor> silentPeers;
    std::vector<std::pair<Files::FileDescriptor, Bytes>> readers;
    for (std::size_t i = 0; i < 96; ++i) {
        Connection connection = connectionPair();
        Bytes frame = answerFrame(i);
        if (i % 8 == 0) {
            readers.emplace_back(std::move(connection.peer), Bytes(frame.begin() + alreadySent, frame.end()));
        } else {
            silentPeers.push_back(std::move(connection.peer));
        }
        sender.send(std::move(connection.server), std::move(frame), alreadySent);
    }
    EXPECT_EQ(threadsOfThisProcess(), threadsBefore);

    for (std::size_t i = 0; i < readers.size(); ++i) {
        EXPECT_EQ(receivedUntilClosed(readers[i].first.get()), readers[i].second) << "reader " << i;
    }
    // Closing (the application quitting) ends the answers that are not out.
    sender.close();
    for (const auto& peer : silentPeers) {
        const std::optional<Bytes> received = receivedUntilClosed(peer.get());
        ASSERT_TRUE(received);
        EXPECT_LT(received->size(), answerFrame(0).size() - alreadySent);
    }
    Connection late = connectionPair();
    sender.send(std::move(late.server), answerFrame(1), 0);
    EXPECT_EQ(receivedUntilClosed(late.peer.get()), Bytes());
}

// Past its capacity the answer waiting longest is given up: its connection is closed, while the
// others still wait for their peers.
TEST(MCPBridgeAnswerSenderTests, PastItsCapacityTheAnswerWaitingLongestIsClosed) {
    Sender sender;
    std::vector<Files::FileDescriptor> peers;
    for (std::size_t i = 0; i <= Sender::capacity; ++i) {
        Connection connection = connectionPair();
        peers.push_back(std::move(connection.peer));
        sender.send(std::move(connection.server), answerFrame(i), 0);
    }
    waitUntilClosed(peers.front().get());
    const std::optional<Bytes> givenUp = receivedUntilClosed(peers.front().get());
    ASSERT_TRUE(givenUp);
    EXPECT_LT(givenUp->size(), answerFrame(0).size());

    // The next one still receives its answer whole once it reads.
    EXPECT_EQ(receivedUntilClosed(peers[1].get()), answerFrame(1));
}

}  // namespace
}  // namespace answer_sender_tests
}  // namespace zolvat
