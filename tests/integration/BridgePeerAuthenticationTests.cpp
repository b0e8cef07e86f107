// The application's check of its bridge peer, against real processes: the bundled tool, copies of
// it that are unsigned or altered, a signed program of another identity, and another user.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "base/Files.hpp"
#include "base/P256.hpp"
#include "core/mcp/ZolvatMCPUnixPeerAuthenticator.hpp"
#include "core/mcp/ZolvatMCPUnixSocketLocation.hpp"
#include "platform/linux/LinuxCodeIdentityService.hpp"
#include "tests/integration/IntegrationFixtures.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/CodeSigningFixtures.hpp"
#include "tests/support/PeerProcess.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/ThrownCase.hpp"
#include "tests/support/bridge/TestBridgeServer.hpp"

namespace zolvat {
namespace {

namespace fs = std::filesystem;
using Case = ZolvatMCPUnixPeerAuthenticationError::Case;
constexpr const char* kToolIdentifier = "com.mervadon.zolvat.mcp";

class BridgePeerAuthenticationTests : public ::testing::Test {
protected:
    // Starts the tool at `tool`, which connects for its health check at once, and gives the
    // outcome of the application's check of that connection against `expected`.
    std::vector<std::string> checkToolStartedFrom(const fs::path& tool, const fs::path& expected) {
        fs::path socket = ZolvatMCPUnixSocketLocation{home.path(), ::geteuid(), ::getegid()}.prepareSocketURL();
        testing::TestBridgeServer server(
            socket,
            [](const ZolvatMCPBridgeRequest&) {
                return testing::TestBridgeServer::Reply{ZolvatMCPBridgeResult{ZolvatMCPBridgeResult::Healthy{}}};
            },
            SystemClock::shared(), testing::TestBridgeServer::PeerCheck{codeIdentity, expected, kToolIdentifier});
        testing::ChildProcess process(tool, {}, {{"XDG_DATA_HOME", home.path().string()}});
        // The tool waits on its input until the check is done, so the process is still there.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (server.peerChecks().empty() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        auto result = process.finish();
        EXPECT_EQ(result.exitStatus, 0) << result.error;
        return server.peerChecks();
    }

    // The check of a forked child of this test that connects to an abstract socket.
    std::optional<Case> checkPeer(const testing::PeerProcessOptions& options, const fs::path& expected) {
        testing::AbstractSocketListener listener;
        testing::PeerProcess peer(listener, options);
        Files::FileDescriptor connection(listener.accept());
        return testing::thrownCase<ZolvatMCPUnixPeerAuthenticationError>([&] {
            ZolvatMCPUnixPeerAuthenticator(codeIdentity).authenticate(connection.get(), expected, kToolIdentifier);
        });
    }

    testing::TemporaryDirectory folder{"zolvat-peer-auth"};
    testing::TemporaryDirectory home{"zolvat-peer-auth-home"};
    platform::LinuxCodeIdentityService codeIdentity{testing::buildCodeSigningKey()};
};

TEST_F(BridgePeerAuthenticationTests, TheBundledSignedToolIsAccepted) {
    EXPECT_EQ(checkToolStartedFrom(testing::bundledMCPTool(), testing::bundledMCPTool()),
              std::vector<std::string>{"accepted"});
}

TEST_F(BridgePeerAuthenticationTests, AnUnsignedCopyOfTheToolIsRefused) {
    fs::path copy = folder / "Copy.app/Contents/Resources/zolvat-mcp";
    testing::copyExecutable(testing::bundledMCPTool(), copy, false);
    EXPECT_EQ(checkToolStartedFrom(copy, testing::bundledMCPTool()), std::vector<std::string>{"livePeerInvalid"});
}

TEST_F(BridgePeerAuthenticationTests, AToolReplacedAfterSigningIsRefused) {
    fs::path replaced = folder / "Replaced.app/Contents/Resources/zolvat-mcp";
    testing::copyExecutable(testing::bundledMCPTool(), replaced, true);
    // One more byte still runs, but is no longer the signed build.
    { std::ofstream(replaced, std::ios::binary | std::ios::app) << '\0'; }
    EXPECT_EQ(checkToolStartedFrom(replaced, testing::bundledMCPTool()), std::vector<std::string>{"livePeerInvalid"});
    // And as the expected executable it vouches for nobody, not even the genuine tool.
    EXPECT_EQ(checkToolStartedFrom(testing::bundledMCPTool(), replaced),
              std::vector<std::string>{"expectedExecutableInvalid"});
}

TEST_F(BridgePeerAuthenticationTests, ASignedProgramOfAnotherIdentityIsRefused) {
    // This test program is signed too, as the application.
    EXPECT_EQ(checkPeer({}, testing::bundledMCPTool()), Case::fingerprintMismatch);
}

TEST_F(BridgePeerAuthenticationTests, APeerOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
    EXPECT_EQ(checkPeer({.userID = 65534, .executable = std::nullopt, .arguments = {}}, testing::bundledMCPTool()),
              Case::wrongUser);
}

}  // namespace
}  // namespace zolvat
