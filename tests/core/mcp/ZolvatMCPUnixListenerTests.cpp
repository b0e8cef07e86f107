#include "core/mcp/ZolvatMCPUnixListener.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "base/Files.hpp"
#include "core/mcp/ZolvatMCPUnixConnector.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat {
namespace {

namespace fs = std::filesystem;
using ListenerCase = ZolvatMCPUnixSocketEndpointError::Case;
using Files::FileDescriptor;

std::optional<ZolvatMCPUnixSocketEndpointError> listenerFailure(const std::function<void()>& action) {
    try {
        action();
    } catch (const ZolvatMCPUnixSocketEndpointError& error) {
        return error;
    }
    return std::nullopt;
}

// A socket file of this user that nobody listens on, as a crashed server leaves it.
void leaveStaleSocket(const fs::path& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    auto address = ZolvatMCPUnixSocketAddress::make(path);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address.address), address.length), 0);
    ::close(fd);
}

class ZolvatMCPUnixListenerTests : public ::testing::Test {
protected:
    testing::TemporaryDirectory folder{"zolvat-bridge"};
    fs::path socket = folder / "bridge-v1.sock";
};

TEST_F(ZolvatMCPUnixListenerTests, AddressHoldsPathsOfUpTo103Bytes) {
    // Padding the file name brings the whole path to exactly 103 bytes.
    std::string base = folder.path().string() + "/";
    ASSERT_LT(base.size(), 100u);
    fs::path longest = base + std::string(103 - base.size(), 's');
    auto address = ZolvatMCPUnixSocketAddress::make(longest);
    EXPECT_EQ(address.length, 106u);
    ZolvatMCPUnixListener listener(longest);
    EXPECT_TRUE(fs::is_socket(longest));

    fs::path tooLong = longest.string() + "s";
    EXPECT_EQ(listenerFailure([&] { ZolvatMCPUnixListener{tooLong}; }), ZolvatMCPUnixSocketEndpointError(ListenerCase::pathTooLong));
    EXPECT_FALSE(fs::exists(tooLong));
    EXPECT_EQ(listenerFailure([&] { ZolvatMCPUnixConnector::connect(tooLong); }),
              ZolvatMCPUnixSocketEndpointError(ListenerCase::pathTooLong));
    EXPECT_EQ(listenerFailure([&] { ZolvatMCPUnixSocketAddress::make(""); }), ZolvatMCPUnixSocketEndpointError(ListenerCase::pathTooLong));
}

TEST_F(ZolvatMCPUnixListenerTests, ListensOnAnOwnerOnlySocketAndServesConnections) {
    ZolvatMCPUnixListener listener(socket);
    struct stat status {};
    ASSERT_EQ(::lstat(socket.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    FileDescriptor client(ZolvatMCPUnixConnector::connect(socket));
    FileDescriptor served(listener.accept());
    for (int fd : {client.get(), served.get()}) {
        EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
        for (int option : {SO_RCVTIMEO, SO_SNDTIMEO}) {
            timeval timeout{};
            socklen_t length = sizeof timeout;
            ASSERT_EQ(::getsockopt(fd, SOL_SOCKET, option, &timeout, &length), 0);
            EXPECT_EQ(timeout.tv_sec, 2);
            EXPECT_EQ(timeout.tv_usec, 0);
        }
    }
    ASSERT_EQ(::send(client.get(), "x", 1, 0), 1);
    char byte = 0;
    EXPECT_EQ(::recv(served.get(), &byte, 1, 0), 1);
    EXPECT_EQ(byte, 'x');
}

TEST_F(ZolvatMCPUnixListenerTests, ConnectingWithoutAServerReportsTheErrorNumber) {
    EXPECT_EQ(listenerFailure([&] { ZolvatMCPUnixConnector::connect(socket); }),
              ZolvatMCPUnixSocketEndpointError::connectFailed(ENOENT));
    leaveStaleSocket(socket);
    auto refused = listenerFailure([&] { ZolvatMCPUnixConnector::connect(socket); });
    EXPECT_EQ(refused, ZolvatMCPUnixSocketEndpointError::connectFailed(ECONNREFUSED));
    EXPECT_EQ(refused->description(), "connectFailed(errno: " + std::to_string(ECONNREFUSED) + ")");
}

TEST_F(ZolvatMCPUnixListenerTests, StaleSocketIsReplacedButALiveOneIsNot) {
    leaveStaleSocket(socket);
    auto listener = std::make_unique<ZolvatMCPUnixListener>(socket);
    struct stat first {};
    ASSERT_EQ(::lstat(socket.c_str(), &first), 0);

    EXPECT_EQ(listenerFailure([&] { ZolvatMCPUnixListener{socket}; }),
              ZolvatMCPUnixSocketEndpointError(ListenerCase::endpointAlreadyActive));
    struct stat after {};
    ASSERT_EQ(::lstat(socket.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, first.st_ino);
    // The first listener still serves.
    FileDescriptor client(ZolvatMCPUnixConnector::connect(socket));
    FileDescriptor served(listener->accept());

    listener.reset();
    EXPECT_FALSE(fs::exists(socket));
}

TEST_F(ZolvatMCPUnixListenerTests, AnythingButOwnSingleLinkSocketIsLeftAlone) {
    struct Setup {
        const char* name;
        std::function<void()> make;
    };
    std::vector<Setup> setups = {
        {"regular file", [&] { std::ofstream(socket) << "x"; }},
        {"folder", [&] { fs::create_directory(socket); }},
        {"link to a stale socket", [&] {
             leaveStaleSocket(folder / "elsewhere.sock");
             fs::create_symlink(folder / "elsewhere.sock", socket);
         }},
        {"socket with a second link", [&] {
             leaveStaleSocket(socket);
             fs::create_hard_link(socket, folder / "second.sock");
         }},
    };
    if (::geteuid() == 0) {
        setups.push_back({"socket of another user", [&] {
                              leaveStaleSocket(socket);
                              ASSERT_EQ(::lchown(socket.c_str(), 65534, 65534), 0);
                          }});
    }
    for (const auto& setup : setups) {
        setup.make();
        EXPECT_EQ(listenerFailure([&] { ZolvatMCPUnixListener{socket}; }),
                  ZolvatMCPUnixSocketEndpointError(ListenerCase::endpointSubstituted))
            << setup.name;
        EXPECT_TRUE(fs::exists(fs::symlink_status(socket))) << setup.name;
        fs::remove_all(socket);
        fs::remove(folder / "elsewhere.sock");
        fs::remove(folder / "second.sock");
    }
}

TEST_F(ZolvatMCPUnixListenerTests, CloseRemovesOnlyItsOwnSocketFile) {
    ZolvatMCPUnixListener own(socket);
    own.close();
    EXPECT_FALSE(fs::exists(socket));
    EXPECT_EQ(listenerFailure([&] { own.accept(); }), ZolvatMCPUnixSocketEndpointError(ListenerCase::acceptFailed));

    {
        ZolvatMCPUnixListener listener(socket);
        // Its file moved away (still alive, so the new file cannot reuse its inode) and another put
        // in its place: that one stays through close, a second close and the destructor.
        fs::rename(socket, folder / "moved.sock");
        leaveStaleSocket(socket);
        listener.close();
        listener.close();
    }
    EXPECT_TRUE(fs::is_socket(socket));
    fs::remove(socket);

    {
        // Once closed, a socket file at its path with its device and inode is a newer one (a
        // restart's socket may be given the freed inode): a second close and the destructor leave
        // it. A second link of its file put back after closing stands in for the reused inode.
        ZolvatMCPUnixListener listener(socket);
        fs::create_hard_link(socket, folder / "kept.sock");
        listener.close();
        EXPECT_FALSE(fs::exists(socket));
        fs::rename(folder / "kept.sock", socket);
        listener.close();
    }
    EXPECT_TRUE(fs::is_socket(socket));
}

TEST_F(ZolvatMCPUnixListenerTests, CloseFromAnotherThreadEndsABlockedAccept) {
    ZolvatMCPUnixListener listener(socket);
    std::optional<ZolvatMCPUnixSocketEndpointError> outcome;
    std::thread accepting([&] { outcome = listenerFailure([&] { ::close(listener.accept()); }); });
    // Give the thread time to block; the close must wake it whenever it gets there.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    listener.close();
    accepting.join();
    EXPECT_EQ(outcome, ZolvatMCPUnixSocketEndpointError(ListenerCase::acceptFailed));
}

// The close may come while an accept is on its way into its wait, and the application opens
// descriptors on other threads all the time: here the number the listener had is taken again at
// once, by a descriptor that never becomes readable. Each round's accept must still end.
TEST_F(ZolvatMCPUnixListenerTests, ACloseRacingAnAcceptEndsItEvenWhenTheDescriptorsNumberIsTakenAgain) {
    constexpr int kRounds = 2000;
    for (int round = 0; round < kRounds; ++round) {
        ZolvatMCPUnixListener listener(socket);
        std::promise<void> ended;
        std::future<void> accepted = ended.get_future();
        std::thread accepting([&] {
            (void)listenerFailure([&] { ::close(listener.accept()); });
            ended.set_value();
        });
        listener.close();
        const Files::FileDescriptor taker(::eventfd(0, EFD_CLOEXEC));
        const bool endedInTime = accepted.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        // An accept left waiting on the taker is let go, so the test can end and report it.
        const std::uint64_t one = 1;
        if (!endedInTime) (void)::write(taker.get(), &one, sizeof one);
        accepting.join();
        ASSERT_TRUE(endedInTime) << "round " << round << ": an accept went on waiting after the close";
    }
}

}  // namespace
}  // namespace zolvat
