/*
 * Drives the connection's read and write functions over a real pair of connected Unix sockets,
 * with no listener involved. The lower functions move an exact number of bytes, and the request
 * and response functions carry bridge messages as frames with a length in front. The tests cover
 * transfers larger than one piece, a peer that leaves, timeouts, invalid descriptors and lengths
 * outside the limit. The fixture opens a new pair for each test and closes what is left of it.
 */
#include "core/mcp/ZolvatMCPUnixSocketConnection.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "core/mcp/ZolvatMCPBridgeRequestFactory.hpp"
#include "core/mcp/ZolvatMCPBridgeWireCodec.hpp"
#include "tests/support/ThrownCase.hpp"

namespace zolvat {
namespace {

using ConnectionCase = ZolvatMCPUnixSocketConnectionError::Case;

std::optional<ConnectionCase> connectionFailure(const std::function<void()>& action) {
    return testing::thrownCase<ZolvatMCPUnixSocketConnectionError>(action);
}

class ZolvatMCPUnixSocketConnectionTests : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0); }
    void TearDown() override {
        for (int fd : pair) {
            if (fd >= 0) ::close(fd);
        }
    }
    // Setting the slot to -1 keeps TearDown from closing the same number a second time, when it
    // might already belong to another descriptor.
    void closePeer() {
        ::close(pair[1]);
        pair[1] = -1;
    }
    // Starting at -1 makes TearDown harmless if socketpair fails.
    int pair[2] = {-1, -1};
};

TEST_F(ZolvatMCPUnixSocketConnectionTests, ReadsExactlyWhatWasWrittenAcrossPieces) {
    Bytes data(100000);
    // The cast keeps the low eight bits, so the values repeat only after 256 bytes and a lost or
    // shifted piece shows up in the comparison.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
    // The write needs its own thread: a blocking socket may hold less than 100000 bytes, and the
    // writer would then wait for a reader that never starts.
    std::thread writer([&] { ZolvatMCPUnixSocketConnection::writeAll(pair[1], data.data(), data.size()); });
    // Splitting the read at 4 bytes shows that the first call takes no more than it was asked for.
    Bytes head = ZolvatMCPUnixSocketConnection::readExactly(pair[0], 4);
    Bytes rest = ZolvatMCPUnixSocketConnection::readExactly(pair[0], data.size() - 4);
    writer.join();
    head.insert(head.end(), rest.begin(), rest.end());
    EXPECT_EQ(head, data);
    EXPECT_TRUE(ZolvatMCPUnixSocketConnection::readExactly(pair[0], 0).empty());
}

TEST_F(ZolvatMCPUnixSocketConnectionTests, PeerThatLeavesEarlyEndsTheStream) {
    // Four of the eight bytes arrive, so the end of the stream falls in the middle of a read.
    ASSERT_EQ(::send(pair[1], "abcd", 4, 0), 4);
    closePeer();
    EXPECT_EQ(connectionFailure([&] { ZolvatMCPUnixSocketConnection::readExactly(pair[0], 8); }), ConnectionCase::unexpectedEndOfStream);
}

TEST_F(ZolvatMCPUnixSocketConnectionTests, FailuresOfTheDescriptor) {
    // 20000 microseconds, or 20 ms. Without this timeout the read from a silent peer would block
    // for good.
    timeval timeout{0, 20000};
    ASSERT_EQ(::setsockopt(pair[0], SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout), 0);
    EXPECT_EQ(connectionFailure([&] { ZolvatMCPUnixSocketConnection::readExactly(pair[0], 1); }), ConnectionCase::readFailed);
    EXPECT_EQ(connectionFailure([&] { ZolvatMCPUnixSocketConnection::readExactly(-1, 1); }), ConnectionCase::readFailed);

    // A peer that has gone raises no SIGPIPE (which would end this test program).
    closePeer();
    std::uint8_t byte = 1;
    EXPECT_EQ(connectionFailure([&] { ZolvatMCPUnixSocketConnection::writeAll(pair[0], &byte, 1); }), ConnectionCase::writeFailed);
}

TEST_F(ZolvatMCPUnixSocketConnectionTests, FramesCarryRequestsAndResponses) {
    auto request = ZolvatMCPBridgeRequestFactory::makeRequest(UUID::random(), Date(800000000.0),
                                                              ZolvatMCPBridgeOperation{ZolvatMCPBridgeOperation::Health{}});
    ZolvatMCPUnixSocketConnection::writeRequest(request, pair[1]);
    EXPECT_EQ(ZolvatMCPUnixSocketConnection::readRequest(pair[0]), request);

    // The response repeats the request's identifiers and nonce, and travels the other way over the
    // same pair.
    ZolvatMCPBridgeResponse response{1, request.requestID, request.clientInstanceID, request.nonce, UUID::random(), 5,
                                     ZolvatMCPBridgeResult{ZolvatMCPBridgeResult::Healthy{}}};
    ZolvatMCPUnixSocketConnection::writeResponse(response, pair[0]);
    EXPECT_EQ(ZolvatMCPUnixSocketConnection::readResponse(pair[1]), response);

    // The frame functions report a negative descriptor as invalidDescriptor, whereas readExactly
    // reports it as readFailed.
    for (auto operation : std::vector<std::function<void()>>{
             [&] { ZolvatMCPUnixSocketConnection::readRequest(-1); },
             [&] { ZolvatMCPUnixSocketConnection::readResponse(-1); },
             [&] { ZolvatMCPUnixSocketConnection::writeRequest(request, -1); },
             [&] { ZolvatMCPUnixSocketConnection::writeResponse(response, -1); }}) {
        EXPECT_EQ(connectionFailure(operation), ConnectionCase::invalidDescriptor);
    }
}

TEST_F(ZolvatMCPUnixSocketConnectionTests, LengthOutsideTheLimitIsRefusedBeforeTheBody) {
    // The first prefix is a length of zero; the second, read with the most significant byte first,
    // is 0x00010001, or 65537.
    for (Bytes prefix : {Bytes{0, 0, 0, 0}, Bytes{0, 1, 0, 1}}) {
        prefix.push_back('{');  // the body's first byte must stay unread
        ASSERT_EQ(::send(pair[1], prefix.data(), prefix.size(), 0), ssize_t(prefix.size()));
        try {
            ZolvatMCPUnixSocketConnection::readRequest(pair[0]);
            FAIL() << "a length of " << int(prefix[1]) << " was accepted";
        } catch (const ZolvatMCPBridgeWireError& error) {
            EXPECT_EQ(error.kind(), ZolvatMCPBridgeWireError::Case::oversized);
        }
        // Besides proving that the body was left alone, this read empties the socket, so the next
        // prefix starts at a frame boundary.
        EXPECT_EQ(ZolvatMCPUnixSocketConnection::readExactly(pair[0], 1), Bytes{'{'});
    }
}

}  // namespace
}  // namespace zolvat
