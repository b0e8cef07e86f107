// The real Zolvat program with a home of its own: served to the real tool, and ended by SIGTERM.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string_view>
#include <vector>

#include "app/support/SupportLogRecorder.hpp"
#include "base/Files.hpp"
#include "core/mcp/ZolvatMCPUnixConnector.hpp"
#include "core/mcp/ZolvatMCPUnixSocketEndpoint.hpp"
#include "core/mcp/ZolvatMCPUnixSocketLocation.hpp"
#include "tests/integration/IntegrationFixtures.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/WaitUntil.hpp"

namespace zolvat {
namespace {

namespace fs = std::filesystem;
using testing::MCPAgentLines;
using testing::waitUntil;

// Listening, not just bound: a connection is taken (and, as this is not the tool, dropped).
bool waitUntilListening(const fs::path& socket) {
    return waitUntil([&] {
        try {
            // A connect that throws the endpoint error counts as not ready yet and is tried again;
            // any other exception is not caught here.
            Files::FileDescriptor probe(ZolvatMCPUnixConnector::connect(socket));
            return true;
        } catch (const ZolvatMCPUnixSocketEndpointError&) {
            return false;
        }
    });
}

TEST(ZolvatApplicationTests, ServesTheToolAndTerminatesCleanlyOnSIGTERM) {
    testing::TemporaryDirectory home{"zolvat-home"};
    const fs::path data = home / "data";
    fs::create_directory(data);
    // The mode create_directory gives depends on the umask; replacing it leaves exactly 0700, with
    // nothing for group or others.
    fs::permissions(data, fs::perms::owner_all, fs::perm_options::replace);
    // The path is worked out from the same folder the program gets as XDG_DATA_HOME, so both sides
    // meet at one socket.
    const fs::path socket = ZolvatMCPUnixSocketLocation::socketURL(data);

    // All three variables point into the temporary home, which keeps the run away from the folders
    // of whoever runs the tests.
    testing::ChildProcess application(testing::bundledApplication(), {},
                                      {{"HOME", home.path().string()},
                                       {"XDG_DATA_HOME", data.string()},
                                       {"XDG_CONFIG_HOME", (home / "config").string()}});
    ASSERT_TRUE(waitUntilListening(socket));

    testing::ChildProcess tool(testing::bundledMCPTool(), {}, {{"XDG_DATA_HOME", data.string()}});
    // Three messages go in but two replies come out: initialized is a notification, which gets no
    // answer, so replies[0] answers initialize and replies[1] the tool list.
    tool.writeInput(MCPAgentLines::initialize + MCPAgentLines::initialized + MCPAgentLines::listTools(2));
    auto listed = tool.finish();
    EXPECT_EQ(listed.exitStatus, 0);
    EXPECT_EQ(listed.error, "");
    auto replies = MCPAgentLines::split(listed.output);
    ASSERT_EQ(replies.size(), 2u) << listed.output;
    // Vectors compare in order, so adding, renaming or reordering a tool has to be matched here.
    EXPECT_EQ(MCPAgentLines::toolNames(replies[1]),
              (std::vector<std::string>{"zolvat_status", "zolvat_capabilities", "zolvat_telemetry_summary",
                                        "zolvat_latest_receipt", "zolvat_start_mission", "zolvat_stop_mission",
                                        "zolvat_set_energy_profile", "zolvat_emergency_stop"}));

    // A zero from kill says only that the signal was sent; the exit status below shows how the
    // program took it.
    ASSERT_EQ(::kill(application.pid(), SIGTERM), 0);
    auto ended = application.finish();
    EXPECT_EQ(ended.exitStatus, 0) << ended.error;
    // A Unix socket's file outlives the process that bound it unless it is unlinked, so its
    // absence shows that the shutdown removed it.
    EXPECT_FALSE(fs::exists(socket));
    // Read only after finish, when the program can add no more events.
    SupportLogRecorder log(data / "Zolvat" / "support-events.json");
    const auto& events = log.log.value().events;
    // An assertion rather than an expectation, as front and back are undefined on an empty vector.
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().code, SupportEventCode::appStarted);
    EXPECT_EQ(events.back().code, SupportEventCode::appStopped);
}

// An earlier run killed in the middle of atomic writes left their temporary files behind.
TEST(ZolvatApplicationTests, RemovesTheTemporaryFilesAKilledRunLeftAtStart) {
    testing::TemporaryDirectory home{"zolvat-home"};
    const fs::path data = home / "data";
    const fs::path config = home / "config";
    Files::createOwnerOnlyDirectories(data / "Zolvat" / "Keychain");
    Files::createOwnerOnlyDirectories(config / "zolvat");
    // One leftover in each of three folders, named with a leading dot, the target's name, .tmp-
    // and 16 hex digits.
    const std::vector<fs::path> stale = {data / "Zolvat" / ".telemetry-v1.json.tmp-0123456789abcdef",
                                         data / "Zolvat" / "Keychain" / ".item.tmp-00112233445566ff",
                                         config / "zolvat" / ".defaults.json.tmp-fedcba9876543210"};
    // The same ending without the leading dot: a file like this must survive the start.
    const fs::path unrelated = data / "Zolvat" / "notes.tmp-0123456789abcdef";
    for (const auto& path : stale) Files::writeAtomically(path, std::string_view("partial"));
    Files::writeAtomically(unrelated, std::string_view("kept"));
    // Just written, the files get times an hour back to pass for an earlier run's.
    for (const auto& path : stale) fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(1));

    testing::ChildProcess application(
        testing::bundledApplication(), {},
        {{"HOME", home.path().string()}, {"XDG_DATA_HOME", data.string()}, {"XDG_CONFIG_HOME", config.string()}});
    ASSERT_TRUE(waitUntilListening(ZolvatMCPUnixSocketLocation::socketURL(data)));
    // Checked with no further wait, so the removal has to be done before the program takes its
    // first connection.
    for (const auto& path : stale) EXPECT_FALSE(fs::exists(path)) << path;
    EXPECT_TRUE(fs::exists(unrelated));

    ASSERT_EQ(::kill(application.pid(), SIGTERM), 0);
    EXPECT_EQ(application.finish().exitStatus, 0);
}

}  // namespace
}  // namespace zolvat
