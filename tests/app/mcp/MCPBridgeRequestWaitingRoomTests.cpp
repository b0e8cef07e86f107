#include "app/mcp/MCPBridgeRequestWaitingRoom.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <system_error>
#include <vector>

#include "base/Date.hpp"
#include "core/mcp/ZolvatMCPBridgeRequestFactory.hpp"
#include "core/mcp/ZolvatMCPUnixSocketConnection.hpp"

namespace zolvat {
namespace {

using namespace std::chrono;
using Room = MCPBridgeRequestWaitingRoom;

// What the room's side of a connection has become, as its peer sees it without waiting.
enum class PeerSees { stillOpen, closed };

PeerSees peerSees(int peer) {
    std::uint8_t byte = 0;
    return ::recv(peer, &byte, 1, MSG_DONTWAIT) == 0 ? PeerSees::closed : PeerSees::stillOpen;
}

struct Connection {
    Files::FileDescriptor room;
    Files::FileDescriptor peer;
};

Connection connectionPair() {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) throw std::system_error(errno, std::generic_category());
    return {Files::FileDescriptor(ends[0]), Files::FileDescriptor(ends[1])};
}

ZolvatMCPBridgeRequest healthRequest() {
    return ZolvatMCPBridgeRequestFactory::makeRequest(UUID::random(), Date(800000000.0),
                                                      {ZolvatMCPBridgeOperation::Health{}});
}

// Closing (the application quitting) ends at once whatever is waiting and whatever its deadline;
// a request that has arrived whole is still delivered, so that it can be answered.
TEST(MCPBridgeRequestWaitingRoomTests, ClosingEndsEveryWaitingConnectionAtOnceAndDeliversWhatHasArrived) {
    enum class Sent { nothing, halfAFrame, aWholeRequest, aHangUp };
    struct Row {
        const char* name;
        Sent sent;
        milliseconds deadlineFromNow;
        PeerSees expected;
    };
    const std::vector<Row> rows = {
        {"a tool's connection opened ahead of its call", Sent::nothing, hours(1), PeerSees::closed},
        {"one whose deadline passes while the room closes", Sent::nothing, milliseconds(30), PeerSees::closed},
        {"one past its deadline as it enters", Sent::nothing, milliseconds(-1), PeerSees::closed},
        {"half a frame", Sent::halfAFrame, hours(1), PeerSees::closed},
        {"a whole request", Sent::aWholeRequest, hours(1), PeerSees::stillOpen},
        {"a peer that hung up", Sent::aHangUp, hours(1), PeerSees::closed},
    };
    // Each row a few times over, as many sessions of agents would leave them.
    constexpr std::size_t copies = 4;

    std::mutex lock;
    std::vector<UUID> deliveredIDs;
    std::vector<Files::FileDescriptor> deliveredConnections;
    Room room([&](Files::FileDescriptor connection, ZolvatMCPBridgeRequest request) {
        std::lock_guard guard(lock);
        deliveredIDs.push_back(request.requestID);
        deliveredConnections.push_back(std::move(connection));
    });
    std::vector<Files::FileDescriptor> peers;
    std::vector<UUID> sentIDs;
    for (const Row& row : rows) {
        for (std::size_t copy = 0; copy < copies; ++copy) {
            Connection connection = connectionPair();
            room.enter(std::move(connection.room), steady_clock::now() + row.deadlineFromNow);
            peers.push_back(std::move(connection.peer));
        }
    }
    // The peers send once their connections wait, as a tool does when its agent calls.
    for (std::size_t i = 0; i < peers.size(); ++i) {
        const int peer = peers[i].get();
        const std::uint8_t halfFrame[6] = {0, 0, 0, 64, '{', '"'};
        switch (rows[i / copies].sent) {
            case Sent::nothing: break;
            case Sent::halfAFrame: ZolvatMCPUnixSocketConnection::writeAll(peer, halfFrame, sizeof halfFrame); break;
            case Sent::aWholeRequest: {
                const ZolvatMCPBridgeRequest request = healthRequest();
                sentIDs.push_back(request.requestID);
                ZolvatMCPUnixSocketConnection::writeRequest(request, peer);
                break;
            }
            case Sent::aHangUp: ::shutdown(peer, SHUT_WR); break;
        }
    }

    const auto closing = steady_clock::now();
    room.close();
    EXPECT_LT(steady_clock::now() - closing, milliseconds(1000));

    for (std::size_t i = 0; i < peers.size(); ++i) {
        EXPECT_EQ(peerSees(peers[i].get()), rows[i / copies].expected) << rows[i / copies].name;
    }
    std::lock_guard guard(lock);
    std::sort(deliveredIDs.begin(), deliveredIDs.end());
    std::sort(sentIDs.begin(), sentIDs.end());
    EXPECT_EQ(deliveredIDs, sentIDs);

    // A connection that comes after is closed at once, unanswered.
    Connection late = connectionPair();
    room.enter(std::move(late.room), steady_clock::now() + hours(1));
    EXPECT_EQ(peerSees(late.peer.get()), PeerSees::closed);
    room.close();
}

}  // namespace
}  // namespace zolvat
