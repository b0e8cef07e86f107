/*
 * Drives the tool's line-based JSON-RPC loop over real pipes and checks the exact bytes it
 * answers, what it writes to its error stream and the status it ends with. A test writes lines
 * into a Session, reads replies while the loop runs, then ends the input or provokes a failure and
 * asks for the status before it drains what is left. The later tests build a bridge client against
 * a missing, misplaced, overloaded or refusing application socket, check what makeBridgeClient()
 * reports, and in two cases pass the surviving client to statusCallReply() to see which text the
 * agent gets.
 */
#include "tools/mcp/MCPToolEntry.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <future>
#include <stdexcept>

#include "base/Files.hpp"
#include "core/mcp/ZolvatMCPUnixConnector.hpp"
#include "core/mcp/ZolvatMCPUnixSocketEndpoint.hpp"
#include "core/mcp/ZolvatMCPUnixSocketLocation.hpp"
#include "tests/support/FakeCodeIdentityService.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/bridge/TestBridgeServer.hpp"

namespace zolvat {
namespace {

// Carries no line feed, so each test chooses how the line ends: properly, with a carriage return,
// padded with spaces or not at all.
const std::string kInitialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
    R"("capabilities":{},"clientInfo":{"name":"agent","version":"1"}}})";
const std::string kInitialized = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";
// Compared as the whole error output, so a failing run must say exactly this, once. The same text
// is expected when a reply cannot be written, not just for bad input.
const std::string kFailure = "zolvat-mcp: bounded input failure\n";

// Runs serve() on its own thread with pipes for its three streams.
class Session {
public:
    explicit Session(ZolvatMCPDevelopmentServerEngine engine) : engine_(std::move(engine)) {
        for (int* pair : {input_, output_, error_}) {
            if (::pipe2(pair, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        }
        // The async policy forces a real thread. A deferred task would not start until get(), so
        // readLine() would wait for replies nobody produces and wait_for() would not report ready.
        // The pipes must exist first, since serve() is handed their descriptors.
        status_ = std::async(std::launch::async,
                             [this] { return MCPToolEntry::serve(engine_, input_[0], output_[1], error_[1]); });
    }
    // The order matters: closing the write end gives the loop its end of input, the wait lets the
    // thread finish, and just then are the descriptors it uses closed. The future is no longer
    // valid if status() has already taken the result. An output reader closed earlier is -1 here,
    // and closing that merely fails.
    ~Session() {
        closeInput();
        if (status_.valid()) status_.wait();
        for (int fd : {input_[0], output_[0], output_[1], error_[0], error_[1]}) ::close(fd);
    }

    // One blocking write must take all the bytes. A text larger than the pipe's buffer, such as
    // the 2 MiB line, gets through only as the loop reads it, so this can wait on the other
    // thread.
    void write(const std::string& bytes) { ASSERT_EQ(::write(input_[1], bytes.data(), bytes.size()), ssize_t(bytes.size())); }
    // Can be called twice, as happens when a test closes the input and the destructor does so
    // again: the -1 stops a second close from hitting a descriptor number that has since been
    // reused.
    void closeInput() {
        if (input_[1] >= 0) ::close(input_[1]);
        input_[1] = -1;
    }
    void closeOutputReader() {
        ::close(output_[0]);
        output_[0] = -1;
    }
    // Waits for the next reply line.
    std::string readLine() {
        std::string line;
        char c = 0;
        // Reads one byte at a time so that nothing of the following reply is swallowed. The
        // ten-second limit applies to each byte. On a time-out the partial or empty line is
        // returned, and the caller's comparison fails instead of the test hanging.
        while (line.empty() || line.back() != '\n') {
            pollfd ready{output_[0], POLLIN, 0};
            if (::poll(&ready, 1, 10000) != 1 || ::read(output_[0], &c, 1) != 1) break;
            line += c;
        }
        return line;
    }
    // Waits for the loop to end without closing its input.
    std::optional<int> status() {
        if (status_.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return std::nullopt;
        return status_.get();
    }
    // Non-blocking because a Session still holds the write end of its own pipes, so a blocking
    // read would wait for an end that does not come. It returns what is in the pipe at that
    // moment, so take the status first if the text must be complete.
    static std::string drain(int fd) {
        std::string text;
        char buffer[65536];
        ::fcntl(fd, F_SETFL, O_NONBLOCK);
        ssize_t count;
        while ((count = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(count));
        return text;
    }
    std::string output() { return drain(output_[0]); }
    std::string error() { return drain(error_[0]); }

private:
    ZolvatMCPDevelopmentServerEngine engine_;
    int input_[2] = {-1, -1}, output_[2] = {-1, -1}, error_[2] = {-1, -1};
    std::future<int> status_;
};

// The reply to an agent's first call, zolvat_status (id 2), through the client.
std::string statusCallReply(const std::shared_ptr<MCPAppBridgeClient>& client) {
    Session session(MCPToolEntry::makeEngine(client));
    session.write(kInitialize + "\n" + kInitialized + "\n" +
                  R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"zolvat_status","arguments":{}}})"
                  "\n");
    // Discards the reply to initialize. The notification in between gets none, so the next line is
    // the one with id 2.
    session.readLine();
    return session.readLine();
}

// The refusal travels as an ordinary result flagged isError, not as a JSON-RPC error. Keys are in
// alphabetical order and there are no spaces, because the reply is compared byte for byte.
std::string toolErrorReply(std::string_view text) {
    return R"({"id":2,"jsonrpc":"2.0","result":{"content":[{"text":")" + std::string(text) +
           R"(","type":"text"}],"isError":true}})"
           "\n";
}

// Counts line feeds, so a reply cut off before its end would not be counted.
std::size_t lineCount(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

TEST(MCPToolEntryTests, InputEndsCleanlyOnlyAfterCompleteLines) {
    struct Row {
        const char* name;
        std::string input;  // written at once
        int status;
        std::size_t replies;
        std::string error;
    };
    // Spaces after the object keep the JSON valid while bringing the line to exactly 65,536 bytes.
    // The line feed comes on top, which shows that the bound does not include it; 65,537 bytes are
    // refused in a later test.
    std::string padded = kInitialize + std::string(65536 - kInitialize.size(), ' ');
    // In the two failing rows the first line is still answered, hence one reply beside status 1.
    // The unterminated row repeats a valid initialize, so nothing but the missing line feed can be
    // the cause.
    std::vector<Row> rows = {
        {"empty input", "", 0, 0, ""},
        {"one line", kInitialize + "\n", 0, 1, ""},
        {"carriage return before the line feed", kInitialize + "\r\n", 0, 1, ""},
        {"line of 65,536 bytes", padded + "\n", 0, 1, ""},
        {"a notification is not answered", kInitialize + "\n" + kInitialized + "\n", 0, 1, ""},
        {"last line unterminated", kInitialize + "\n" + kInitialize, 1, 1, kFailure},
        {"empty line after a line in the same read", kInitialize + "\n\n", 1, 1, kFailure},
    };
    for (const auto& row : rows) {
        Session session(ZolvatMCPDevelopmentServerEngine::makeReadOnly());
        session.write(row.input);
        session.closeInput();
        // Waiting for the status first ensures that the loop has written everything before
        // output() and error() drain the pipes.
        EXPECT_EQ(session.status(), row.status) << row.name;
        std::string output = session.output();
        EXPECT_EQ(lineCount(output), row.replies) << row.name << ": " << output;
        EXPECT_EQ(session.error(), row.error) << row.name;
    }
}

// A client of an earlier version of the protocol is answered with this server's version, and its
// session goes on to its calls; a ping is answered before and after, notifications never.
TEST(MCPToolEntryTests, AnInitializeOfAnotherProtocolVersionIsAnsweredWithThisOne) {
    const std::string older =
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05",)"
        R"("capabilities":{},"clientInfo":{"name":"agent","version":"1"}}})";
    // Present because makeFull() takes a dispatcher; the messages below contain no tools/call for
    // it to handle.
    auto dispatcher = [](const ZolvatMCPValidatedToolCall&, const ZolvatMCPJSONValue::Object&) {
        return ZolvatMCPJSONValue(nullptr);
    };
    for (bool readOnly : {true, false}) {
        SCOPED_TRACE(readOnly ? "read-only" : "with the bridge");
        Session session(readOnly ? ZolvatMCPDevelopmentServerEngine::makeReadOnly()
                                 : ZolvatMCPDevelopmentServerEngine::makeFull(dispatcher));
        // Five messages, three replies. The string id "p" must come back as a string and the
        // number 2 as a number. An answer to either notification would shift the lines read below
        // or remain in the final output.
        session.write(R"({"jsonrpc":"2.0","id":"p","method":"ping"})" "\n" + older + "\n" + kInitialized + "\n" +
                      R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})" "\n" +
                      R"({"jsonrpc":"2.0","id":2,"method":"ping"})" "\n");
        EXPECT_EQ(session.readLine(), R"({"id":"p","jsonrpc":"2.0","result":{}})" "\n");
        EXPECT_NE(session.readLine().find(R"("protocolVersion":"2025-11-25")"), std::string::npos);
        EXPECT_EQ(session.readLine(), R"({"id":2,"jsonrpc":"2.0","result":{}})" "\n");
        session.closeInput();
        EXPECT_EQ(session.status(), 0);
        EXPECT_EQ(session.output(), "");
        EXPECT_EQ(session.error(), "");
    }
}

TEST(MCPToolEntryTests, EarlierReadsAreAnsweredBeforeAFailure) {
    Session session(ZolvatMCPDevelopmentServerEngine::makeReadOnly());
    session.write(kInitialize + "\n");
    // Reading the reply before writing again guarantees that the empty line arrives in a later
    // read than the first line, unlike the row above that sends both at once. The input stays
    // open, so status 1 comes from the empty line itself.
    EXPECT_NE(session.readLine().find("\"id\":1"), std::string::npos);
    session.write("\n");
    EXPECT_EQ(session.status(), 1);
    EXPECT_EQ(session.error(), kFailure);
}

// Each refused line is answered, with its id wherever it can be read, and the next good line is
// answered after it: a line past the bound too, however long it goes on.
TEST(MCPToolEntryTests, BadLinesAreAnsweredAndTheToolReadsOn) {
    struct Row {
        const char* name;
        std::string line;  // with its line feed
        std::string id;
    };
    auto withArgument = [](const std::string& text) {
        return R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"zolvat_status","arguments":{"x":")" +
               text + "\"}}}\n";
    };
    // The first three lines fit the bound, so their id 5 can be recovered although the arguments
    // are bad. The last three exceed it and are answered with null, even the 2 MiB line that has
    // an id near its start; 100,000 brackets each way make 200,000 bytes.
    const std::vector<Row> rows = {
        {"invalid UTF-8", withArgument("\xff"), "5"},
        {"a lone surrogate", withArgument("\\udc00"), "5"},
        {"arguments 300 deep",
         R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"zolvat_status","arguments":{"x":)" +
             std::string(300, '[') + std::string(300, ']') + "}}}\n",
         "5"},
        {"one byte past the bound", std::string(65537, ' ') + "\n", "null"},
        {"2 MiB", R"({"jsonrpc":"2.0","id":5,"x":")" + std::string(2 << 20, 'a') + "\"}\n", "null"},
        {"100,000 deep", std::string(100000, '[') + std::string(100000, ']') + "\n", "null"},
    };
    for (const auto& row : rows) {
        Session session(ZolvatMCPDevelopmentServerEngine::makeReadOnly());
        session.write(row.line);
        session.write(kInitialize + "\n");
        const std::string refusal = session.readLine();
        EXPECT_NE(refusal.find(R"("error":)"), std::string::npos) << row.name << ": " << refusal;
        // The trailing comma closes the match, so an id that merely begins with 5 would not pass.
        EXPECT_NE(refusal.find(R"("id":)" + row.id + ","), std::string::npos) << row.name << ": " << refusal;
        // A valid reply here shows that the rest of the refused line was skipped up to its line
        // feed and not taken for the start of the next one.
        EXPECT_NE(session.readLine().find(R"("protocolVersion":"2025-11-25")"), std::string::npos) << row.name;
        session.closeInput();
        EXPECT_EQ(session.status(), 0) << row.name;
        EXPECT_EQ(session.error(), "") << row.name;
    }
}

TEST(MCPToolEntryTests, ReplyThatCannotBeWrittenEndsTheTool) {
    // Writing to a pipe without a reader raises SIGPIPE, which by default would kill the whole
    // test program. Ignored, it becomes a failed write that the loop can turn into status 1.
    auto previous = std::signal(SIGPIPE, SIG_IGN);
    {
        // The inner scope ends the session, and with it the serving thread, before the earlier
        // signal handling is restored.
        Session session(ZolvatMCPDevelopmentServerEngine::makeReadOnly());
        session.closeOutputReader();
        session.write(kInitialize + "\n");
        EXPECT_EQ(session.status(), 1);
        EXPECT_EQ(session.error(), kFailure);
    }
    std::signal(SIGPIPE, previous);
}

TEST(MCPToolEntryTests, UnreachableBridgeIsReportedOnceAndLeavesTheToolReadOnly) {
    testing::TemporaryDirectory folder("zolvat-tool-entry");
    testing::FakeCodeIdentityService identity;
    ManualClock clock;
    int error[2];
    ASSERT_EQ(::pipe(error), 0);

    // Outside a bundle there is no client, and nothing is said.
    EXPECT_EQ(MCPToolEntry::makeBridgeClient(nullptr, error[1]), nullptr);
    auto client = std::make_unique<MCPAppBridgeClient>("/T.app/Contents/MacOS/Zolvat",
                                                       ZolvatMCPUnixSocketLocation::socketURL(folder.path()), identity,
                                                       clock);
    EXPECT_EQ(MCPToolEntry::makeBridgeClient(std::move(client), error[1]), nullptr);
    ::close(error[1]);
    // The exact match also covers the call without a client above, which used the same pipe and
    // must have added nothing.
    EXPECT_EQ(Session::drain(error[0]),
              "zolvat-mcp: app bridge unavailable (connectFailed(errno: " + std::to_string(ENOENT) + "))\n");
    ::close(error[0]);

    // A socket folder open to others, or a link in its place, which the application refuses to
    // serve in: the tool names the folder's problem instead of a refused connection.
    const std::filesystem::path socketFolder = ZolvatMCPUnixSocketLocation::socketURL(folder.path()).parent_path();
    std::filesystem::create_directory(folder / "elsewhere");
    for (const char* arrangement : {"open folder", "link"}) {
        // Clears the previous arrangement; on the first pass there is nothing to remove, which is
        // no error.
        std::filesystem::remove_all(socketFolder);
        if (std::string_view(arrangement) == "link") {
            std::filesystem::create_directory_symlink(folder / "elsewhere", socketFolder);
        } else {
            std::filesystem::create_directory(socketFolder);
            // Set explicitly because the mode of a newly created directory depends on the
            // process's umask.
            std::filesystem::permissions(socketFolder, std::filesystem::perms(0755));
        }
        ASSERT_EQ(::pipe(error), 0);
        EXPECT_EQ(MCPToolEntry::makeBridgeClient(
                      std::make_unique<MCPAppBridgeClient>("/T.app/Contents/MacOS/Zolvat",
                                                           ZolvatMCPUnixSocketLocation::socketURL(folder.path()),
                                                           identity, clock),
                      error[1]),
                  nullptr);
        ::close(error[1]);
        const std::string said = Session::drain(error[0]);
        ::close(error[0]);
        EXPECT_EQ(said.rfind("zolvat-mcp: app bridge unavailable (Zolvat-MCP folder: ", 0), 0u)
            << arrangement << ": " << said;
    }

    // Shows that the cut at 160 counts bytes: 100 characters would fit in 160, but 200 bytes do
    // not. Byte 160 falls after the 80th two-byte character, so the cut splits none.
    std::string long100;
    for (int i = 0; i < 100; ++i) long100 += "\xC3\xA9";  // 100 characters, 200 bytes
    EXPECT_EQ(MCPToolEntry::bridgeUnavailableLine(std::make_exception_ptr(std::runtime_error(long100))),
              "zolvat-mcp: app bridge unavailable (" + long100.substr(0, 160) + ")\n");
}

TEST(MCPToolEntryTests, AnApplicationTooBusyToTakeTheCallKeepsEveryToolAndSaysWhenToTryAgain) {
    testing::TemporaryDirectory folder("zolvat-tool-entry");
    testing::FakeCodeIdentityService identity;
    ManualClock clock;
    // A running application whose listen queue is full: a connection waits the whole connect
    // time-out for room.
    const std::filesystem::path socket = ZolvatMCPUnixSocketLocation::socketURL(folder.path());
    std::filesystem::create_directories(socket.parent_path());
    Files::FileDescriptor listening(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const ZolvatMCPUnixSocketAddress address = ZolvatMCPUnixSocketAddress::make(socket);
    ASSERT_EQ(::bind(listening.get(), reinterpret_cast<const sockaddr*>(&address.address), address.length), 0);
    ASSERT_EQ(::listen(listening.get(), 0), 0);
    // With a backlog of 0, this one connection fills the queue on Linux, and nothing accepts it.
    // It must stay open for the whole test, or the client would find room.
    Files::FileDescriptor queued(ZolvatMCPUnixConnector::connect(socket));

    int error[2];
    ASSERT_EQ(::pipe(error), 0);
    auto client = MCPToolEntry::makeBridgeClient(
        std::make_unique<MCPAppBridgeClient>("/T.app/Contents/MacOS/Zolvat", socket, identity, clock), error[1]);
    ::close(error[1]);
    // Reachable, so not reported unavailable: every tool stays, and each call tries again.
    EXPECT_NE(client, nullptr);
    EXPECT_EQ(Session::drain(error[0]), "");
    ::close(error[0]);

    EXPECT_EQ(statusCallReply(client), toolErrorReply(ZolvatMCPDevelopmentServerEngine::noAnswerInTimeText));
}

// The application took the request but refused it, for its load or for its state: the tool keeps
// every tool, since the application is running, and tells the agent the cause, each in its words.
// Once the application has quit, each call says so.
TEST(MCPToolEntryTests, RefusalsKeepEveryToolAndNameTheirCause) {
    using Engine = ZolvatMCPDevelopmentServerEngine;
    struct Row {
        std::optional<ZolvatMCPBridgeRefusal> refusal;  // none: the application quit after the start
        std::string_view text;
    };
    // The expected texts are the engine's own constants, so the rows fix which refusal leads to
    // which text, not the wording.
    const std::vector<Row> rows = {
        {ZolvatMCPBridgeRefusal::callLimitReached, Engine::sessionCallLimitText},
        {ZolvatMCPBridgeRefusal::busy, Engine::agentShareText},
        {ZolvatMCPBridgeRefusal::missionAlreadyRunning, Engine::missionAlreadyRunningText},
        {ZolvatMCPBridgeRefusal::noActiveMission, Engine::noActiveMissionText},
        {ZolvatMCPBridgeRefusal::anotherRequestPending, Engine::anotherRequestPendingText},
        {std::nullopt, Engine::applicationNotRunningText},
    };
    for (const auto& row : rows) {
        const std::string name = row.refusal ? std::string(toString(*row.refusal)) : "quit";
        testing::TemporaryDirectory folder("zolvat-tool-entry");
        const std::filesystem::path application = "/T.app/Contents/MacOS/Zolvat";
        testing::FakeCodeIdentityService identity;
        const platform::CodeSigningInformation signedApplication{"com.mervadon.zolvat", "K7QZ4WX2PM", Bytes(32, 1),
                                                                 {Bytes{1}}, std::nullopt};
        // The server playing the application runs inside the test process, so the peer token
        // carries this process's ids, and one signing record is filed under both the application's
        // path and this pid.
        identity.token = platform::PeerAuditToken{::getpid(), ::geteuid(), ::getegid(), 1};
        identity.staticCode[application] = signedApplication;
        identity.liveCode[::getpid()] = signedApplication;
        ManualClock clock;
        const std::filesystem::path socket = ZolvatMCPUnixSocketLocation::socketURL(folder.path());
        std::filesystem::create_directories(socket.parent_path());
        // The start-up check is answered as the application would; every call is refused.
        auto server = std::make_unique<testing::TestBridgeServer>(
            socket,
            [&](const ZolvatMCPBridgeRequest& request) {
                if (std::holds_alternative<ZolvatMCPBridgeOperation::Health>(request.operation.value)) {
                    return testing::TestBridgeServer::Reply{ZolvatMCPBridgeResult{ZolvatMCPBridgeResult::Healthy{}}};
                }
                // The row without a refusal needs some value here, but its server is gone before
                // the call is made.
                return testing::TestBridgeServer::Reply{
                    ZolvatMCPBridgeResult{ZolvatMCPBridgeResult::Refused{row.refusal.value_or(ZolvatMCPBridgeRefusal::unavailable)}}};
            },
            clock);

        int error[2];
        ASSERT_EQ(::pipe(error), 0);
        auto client = MCPToolEntry::makeBridgeClient(
            std::make_unique<MCPAppBridgeClient>(application, socket, identity, clock), error[1]);
        ::close(error[1]);
        EXPECT_NE(client, nullptr) << name;
        EXPECT_EQ(Session::drain(error[0]), "") << name;
        ::close(error[0]);
        // Must come after the client has been made and before the call, so that the application
        // was reachable at the start and is missing later.
        if (!row.refusal) server.reset();

        EXPECT_EQ(statusCallReply(client), toolErrorReply(row.text)) << name;
    }
}

}  // namespace
}  // namespace zolvat
