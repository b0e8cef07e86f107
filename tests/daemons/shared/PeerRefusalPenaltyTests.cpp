#include "daemons/shared/PeerRefusalPenalty.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "core/helper/PrivilegedServiceIPCIdentity.hpp"
#include "core/mcp/ZolvatMCPUnixConnector.hpp"
#include "daemons/shared/ServiceSocket.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat {
namespace {

using namespace std::chrono_literals;
using PenaltyClock = PeerRefusalPenalty::Clock;
using Claim = PeerRefusalPenalty::Claim;

// One end of a fresh connection to hand to the penalty, and the peer's end to watch.
struct Connection {
    int served = -1;
    int peer = -1;
    Connection() {
        int ends[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        served = ends[0];
        peer = ends[1];
    }
    ~Connection() { ::close(peer); }
    // Blocks until the served end is closed: the peer reads its end.
    bool peerSeesTheEnd() const {
        pollfd entry{peer, POLLIN, 0};
        char byte = 0;
        return ::poll(&entry, 1, -1) == 1 && ::read(peer, &byte, 1) == 0;
    }
    bool peerSeesTheEndAlready() const {
        pollfd entry{peer, POLLIN, 0};
        return ::poll(&entry, 1, 0) == 1;
    }
};

TEST(PeerRefusalPenaltyTests, AUserRefusedOverHisAllowanceIsHeldOffWhileOthersAreNot) {
    PeerRefusalPenalty penalty;
    const PenaltyClock::time_point start = PenaltyClock::now();
    constexpr PeerRefusalPenalty::Peer slowed{1001, Claim::anyProgram}, other{1002, Claim::anyProgram};
    for (int refusal = 0; refusal < static_cast<int>(PeerRefusalPenalty::burst); ++refusal) {
        Connection connection;
        ASSERT_TRUE(penalty.admits(slowed, connection.served, start)) << refusal;
        ::close(connection.served);
        penalty.recordRefusal(slowed, start);
    }
    // Over the allowance: the connection is held, then closed unread.
    Connection held;
    EXPECT_FALSE(penalty.admits(slowed, held.served, start));
    EXPECT_EQ(penalty.heldCount(), 1u);
    EXPECT_TRUE(held.peerSeesTheEnd());

    Connection another;
    EXPECT_TRUE(penalty.admits(other, another.served, start));
    ::close(another.served);
    // The same user's peer that passed the service's cheap checks for its client is counted apart,
    // and so, once those are slowed too (an altered copy's loop), is the one running the file
    // whose code verified.
    const PeerRefusalPenalty::Peer client{slowed.user, Claim::serviceClient}, verified{slowed.user, Claim::verifiedClient};
    Connection clientConnection;
    EXPECT_TRUE(penalty.admits(client, clientConnection.served, start));
    ::close(clientConnection.served);
    for (int refusal = 0; refusal < static_cast<int>(PeerRefusalPenalty::burst); ++refusal) {
        penalty.recordRefusal(client, start);
    }
    Connection heldClient;
    EXPECT_FALSE(penalty.admits(client, heldClient.served, start));
    Connection verifiedConnection;
    EXPECT_TRUE(penalty.admits(verified, verifiedConnection.served, start));
    ::close(verifiedConnection.served);
    // The allowance comes back with time: one refusal per half second.
    Connection later;
    EXPECT_TRUE(penalty.admits(slowed, later.served, start + 1s));
    ::close(later.served);
}

TEST(PeerRefusalPenaltyTests, ConnectionsBeyondTheHeldBoundAreClosedAtOnce) {
    PeerRefusalPenalty penalty;
    const PenaltyClock::time_point start = PenaltyClock::now();
    constexpr PeerRefusalPenalty::Peer slowed{1001, Claim::anyProgram};
    for (int refusal = 0; refusal < static_cast<int>(PeerRefusalPenalty::burst); ++refusal) {
        penalty.recordRefusal(slowed, start);
    }
    std::vector<std::unique_ptr<Connection>> held;
    for (std::size_t i = 0; i < PeerRefusalPenalty::heldPerUser; ++i) {
        held.push_back(std::make_unique<Connection>());
        EXPECT_FALSE(penalty.admits(slowed, held.back()->served, start));
    }
    EXPECT_EQ(penalty.heldCount(), PeerRefusalPenalty::heldPerUser);
    Connection beyond;
    EXPECT_FALSE(penalty.admits(slowed, beyond.served, start));
    EXPECT_TRUE(beyond.peerSeesTheEndAlready());
    EXPECT_EQ(penalty.heldCount(), PeerRefusalPenalty::heldPerUser);
}

// The listener's own road: once this user's peers have been refused over the allowance, the
// next connections never reach the peer check.
TEST(PeerRefusalPenaltyTests, TheListenerStopsExaminingAUserItKeepsRefusing) {
    testing::TemporaryDirectory folder{"zpen"};
    const auto socket = ServiceSocket::path(folder.path(), PrivilegedServiceIPCIdentity::helperMachService);
    std::atomic<int> examined{0};
    ServiceListener listener(
        socket, 0666,
        [&](int) {
            ++examined;
            throw std::runtime_error("refused");
        },
        [](const std::string&) { return std::optional<std::string>(); });
    std::thread server([&] { listener.run(); });
    const int attempts = static_cast<int>(PeerRefusalPenalty::burst) + 8;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const int descriptor = ZolvatMCPUnixConnector::connect(socket);
        char byte = 0;
        EXPECT_EQ(::read(descriptor, &byte, 1), 0);  // closed unanswered, refused or held
        ::close(descriptor);
    }
    listener.close();
    server.join();
    // The refusals came quicker than the allowance grows back, which would take seconds.
    EXPECT_LT(examined.load(), attempts);
    EXPECT_GE(examined.load(), static_cast<int>(PeerRefusalPenalty::burst));
}

// However long the user's other programs keep being refused, the connection that passes the
// cheap checks for the service's client is examined and answered at once.
TEST(PeerRefusalPenaltyTests, TheServicesClientIsServedWhileItsUsersOtherProgramsAreSlowed) {
    testing::TemporaryDirectory folder{"zpen"};
    const auto socket = ServiceSocket::path(folder.path(), PrivilegedServiceIPCIdentity::helperMachService);
    // Every connection comes from this process: the test says which one stands for the client.
    std::atomic<bool> nextIsTheClient{false};
    ServiceListener listener(
        socket, 0666,
        [&](int) {
            if (!nextIsTheClient) throw std::runtime_error("refused");
        },
        [](const std::string&) { return std::optional<std::string>("answer"); },
        ServiceListener::defaultMaximumSessions,
        [&](int) { return nextIsTheClient ? Claim::serviceClient : Claim::anyProgram; });
    std::thread server([&] { listener.run(); });
    // Far over the allowance: the last of these are held unanswered.
    for (int attempt = 0; attempt < static_cast<int>(PeerRefusalPenalty::burst) * 3; ++attempt) {
        const int descriptor = ZolvatMCPUnixConnector::connect(socket);
        char byte = 0;
        EXPECT_EQ(::read(descriptor, &byte, 1), 0);
        ::close(descriptor);
    }
    nextIsTheClient = true;
    const auto start = std::chrono::steady_clock::now();
    const int client = ZolvatMCPUnixConnector::connect(socket);
    ServiceSocket::writeMessage(client, "request");
    EXPECT_EQ(ServiceSocket::readMessage(client), std::optional<std::string>("answer"));
    // Well inside the hold a slowed connection waits.
    EXPECT_LT(std::chrono::steady_clock::now() - start, PeerRefusalPenalty::holdTime / 2);
    ::close(client);
    listener.close();
    server.join();
}

}  // namespace
}  // namespace zolvat
