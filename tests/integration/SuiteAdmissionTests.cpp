// The suite as installed: the hardware helper runs as root from a root-owned bundle with its
// socket in a root-only folder, and the application's transport runs as the user who installed
// the suite. This test program, signed as the application, plays that application: the parent
// (root) lays out the bundle and starts the helper, and runs copies of itself under other uids,
// where SuiteClient sends one request and prints what came of it.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "app/ZolvatApplicationServices.hpp"
#include "app/hardware/HardwareHelperTransport.hpp"
#include "base/Clock.hpp"
#include "base/MainLoop.hpp"
#include "core/helper/PrivilegedExecutableLayout.hpp"
#include "core/helper/PrivilegedServiceIPCIdentity.hpp"
#include "core/helper/PrivilegedServiceSession.hpp"
#include "platform/linux/LinuxCodeIdentityService.hpp"
#include "tests/integration/IntegrationFixtures.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/CodeSigningFixtures.hpp"
#include "tests/support/FolderForOtherUsers.hpp"
#include "tests/support/WaitUntil.hpp"

namespace zolvat {
namespace {

namespace fs = std::filesystem;

constexpr const char* socketFolderVariable = "ZOLVAT_TEST_SUITE_SOCKET_FOLDER";
// "transport" (the application's own), "raw" (frames written by hand, no check of the helper),
// "connect" (a bare connection), or "flood" (connections closed at once, in a loop on each of
// ZOLVAT_TEST_SUITE_FLOOD_THREADS threads, until the input ends).
constexpr const char* clientVariable = "ZOLVAT_TEST_SUITE_CLIENT";
constexpr const char* floodThreadsVariable = "ZOLVAT_TEST_SUITE_FLOOD_THREADS";

// A fresh socket connected to `socket`, or the connect's errno. A connect waiting for room in a
// full queue gives up after a tenth of a second.
struct Connection {
    int descriptor = -1;
    int error = 0;
};
Connection connectTo(const fs::path& socket) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const timeval limit{0, 100'000};
    ::setsockopt(descriptor, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return {descriptor};
    const int error = errno;
    ::close(descriptor);
    return {-1, error};
}

// Prints "flooding" once its threads run and, when the input ends, "connected <n> refused <errno>…".
void flood(const fs::path& socket, int threadCount) {
    std::atomic<bool> stop{false};
    std::atomic<long> connected{0};
    std::mutex lock;
    std::set<int> errors;
    std::vector<std::thread> threads;
    for (int index = 0; index < threadCount; ++index) {
        threads.emplace_back([&] {
            while (!stop) {
                const Connection connection = connectTo(socket);
                if (connection.descriptor >= 0) {
                    ::close(connection.descriptor);
                    ++connected;
                } else {
                    std::lock_guard guard(lock);
                    errors.insert(connection.error);
                }
            }
        });
    }
    std::cout << "flooding" << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
    }
    stop = true;
    for (auto& thread : threads) thread.join();
    std::cout << "connected " << connected.load() << " refused";
    for (int error : errors) std::cout << " " << error;
    std::cout << std::endl;
}

// Runs only inside a copy started by SuiteAdmission: prints "admitted" or "refused: <why>".
TEST(SuiteClient, SendsOneRequestToTheHelper) {
    const char* socketFolder = std::getenv(socketFolderVariable);
    const char* client = std::getenv(clientVariable);
    if (socketFolder == nullptr || client == nullptr) GTEST_SKIP() << "run by SuiteAdmission only";
    const fs::path self = PrivilegedExecutableLayout::currentExecutableURL();
    const fs::path bundle = ZolvatApplicationServices::mainBundleURL(self);
    const fs::path socket = fs::path(socketFolder) / PrivilegedServiceIPCIdentity::helperMachService;
    if (std::string_view(client) == "flood") return flood(socket, std::atoi(std::getenv(floodThreadsVariable)));
    if (std::string_view(client) == "connect") {
        const Connection connection = connectTo(socket);
        if (connection.descriptor >= 0) {
            ::close(connection.descriptor);
            std::cout << "connected" << std::endl;
        } else {
            std::cout << "refused: " << std::strerror(connection.error) << std::endl;
        }
        return;
    }
    if (std::string_view(client) == "raw") {
        try {
            testing::exchangeWithHelper(socket,
                                        {UUID::random(), 9, SystemClock::shared().now(),
                                         HardwareHelperRequest::capabilities});
            std::cout << "admitted" << std::endl;
        } catch (const std::exception& error) {
            std::cout << "refused: " << error.what() << std::endl;
        }
        return;
    }
    platform::LinuxCodeIdentityService codeIdentity(testing::buildCodeSigningKey());
    UnixPrivilegedServiceConnector connector(socketFolder, codeIdentity, self);
    MainLoop loop;
    const fs::path helper = bundle / "Contents/Resources/ZolvatHardwareHelper";
    // The test's root-owned bundle is where the suite is installed.
    HardwareHelperTransport transport(loop, connector, codeIdentity, helper, helper);
    const auto sent = std::chrono::steady_clock::now();
    transport.send(HardwareHelperRequest::capabilities, [&loop, sent](HardwareHelperTransport::Result result) {
        if (const auto* error = std::get_if<std::exception_ptr>(&result)) {
            std::cout << "refused: " << hardwareHelperErrorText(*error) << std::endl;
        } else {
            const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
            std::cout << "admitted" << std::endl << "answered in " << waited.count() << " ms" << std::endl;
        }
        loop.stop();
    });
    loop.run();
}

class SuiteAdmission : public ::testing::Test {
protected:
    static constexpr uid_t installingUser = 64101;
    static constexpr uid_t otherUser = 64102;

    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the helper and other users' programs";
        // The users' programs reach the bundle and the socket through the shared folder.
        work.copyProgram(PrivilegedExecutableLayout::currentExecutableURL(), application.lexically_relative(work.path()),
                         Signature::copied);
        work.copyProgram(testing::bundledHardwareHelper(), helper.lexically_relative(work.path()), Signature::copied);
    }

    enum class Tracing { none, traced };

    // The copy at `program` started as `user` (with `environment` added, and under a tracer when
    // asked).
    std::unique_ptr<testing::ChildProcess> startAs(const fs::path& program, uid_t user, const std::string& client,
                                                   std::map<std::string, std::string> environment = {},
                                                   Tracing tracing = Tracing::none) {
        const std::string id = std::to_string(user);
        std::vector<std::string> arguments = {"--reuid=" + id, "--regid=" + id, "--clear-groups", program.string(),
                                              "--gtest_filter=SuiteClient.*", "--gtest_brief=1"};
        fs::path launcher = "/usr/bin/setpriv";
        if (tracing == Tracing::traced) {
            arguments.insert(arguments.begin(), {"-f", "-o", "/dev/null", launcher.string()});
            launcher = "/usr/bin/strace";
            // The leak checker cannot run under a tracer and would fail the traced copy's exit.
            const char* sanitizer = std::getenv("ASAN_OPTIONS");
            environment["ASAN_OPTIONS"] = std::string(sanitizer ? sanitizer : "") + ":detect_leaks=0";
        }
        environment[socketFolderVariable] = socketFolder.string();
        environment[clientVariable] = client;
        return std::make_unique<testing::ChildProcess>(launcher, arguments, environment);
    }

    // What the copy printed: "admitted", "refused" or, for a bare connection, "connected" or
    // "refused: <errno's text>".
    std::string request(const fs::path& program, uid_t user, const std::string& client = "transport",
                        std::map<std::string, std::string> environment = {}, Tracing tracing = Tracing::none) {
        const auto result = startAs(program, user, client, std::move(environment), tracing)->finish(std::chrono::seconds(60));
        EXPECT_EQ(result.exitStatus, 0) << result.error;
        if (result.output.find("admitted\n") != std::string::npos) return "admitted";
        if (result.output.find("connected\n") != std::string::npos) return "connected";
        if (const auto refused = result.output.find("refused: "); refused != std::string::npos) {
            return client == "connect" ? result.output.substr(refused, result.output.find('\n', refused) - refused)
                                       : "refused";
        }
        return "no answer: " + result.output + result.error;
    }

    // How long the application's request waited for the helper's answer; nothing when refused.
    std::optional<std::chrono::milliseconds> answerTime(const fs::path& program, uid_t user) {
        const auto result = startAs(program, user, "transport")->finish(std::chrono::seconds(60));
        const auto line = result.output.find("answered in ");
        if (result.output.find("admitted\n") == std::string::npos || line == std::string::npos) return std::nullopt;
        return std::chrono::milliseconds(std::stol(result.output.substr(line + 12)));
    }

    using Signature = testing::FolderForOtherUsers::Signature;
    testing::FolderForOtherUsers work{"zolvat-suite"};

    // A copy of the application without its signature, which the users can run.
    fs::path unsignedApplication() {
        return work.copyProgram(application, "Unsigned.app/Contents/MacOS/Zolvat", Signature::left);
    }

    // A copy of the application with one byte changed, of the same size and with the genuine
    // signature beside it: it passes every cheap check and fails only the digest.
    fs::path alteredApplication() {
        const fs::path copy = work.copyProgram(application, "Altered.app/Contents/MacOS/Zolvat", Signature::copied);
        std::string contents;
        {
            std::ifstream file(copy, std::ios::binary);
            contents.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        }
        // A text the copies never print.
        const auto at = contents.find("run by SuiteAdmission only");
        EXPECT_NE(at, std::string::npos);
        std::fstream file(copy, std::ios::binary | std::ios::in | std::ios::out);
        file.seekp(static_cast<std::streamoff>(at));
        file.put('R');
        return copy;
    }

    std::unique_ptr<testing::ChildProcess> startHelper() {
        auto daemon = std::make_unique<testing::ChildProcess>(
            helper, std::vector<std::string>{"--socket-folder", socketFolder.string(), "--application-user",
                                             std::to_string(installingUser)});
        const fs::path socket = socketFolder / PrivilegedServiceIPCIdentity::helperMachService;
        EXPECT_TRUE(testing::waitUntil([&] { return fs::exists(socket); })) << daemon->finish().error;
        return daemon;
    }

    const fs::path bundle = work / "Zolvat.app";
    const fs::path application = bundle / "Contents/MacOS/Zolvat";
    const fs::path helper = bundle / "Contents/Resources/ZolvatHardwareHelper";
    const fs::path socketFolder = work / "run";
};

TEST_F(SuiteAdmission, TheInstallingUsersApplicationReachesTheRootHelperAndNobodyElseDoes) {
    const auto daemon = startHelper();

    EXPECT_EQ(request(application, installingUser), "admitted");
    EXPECT_EQ(request(application, otherUser), "refused");
    // Another user's program does not reach the helper's socket at all.
    EXPECT_EQ(request(application, otherUser, "connect"), "refused: Permission denied");
    EXPECT_EQ(request(application, installingUser, "connect"), "connected");

    EXPECT_EQ(request(unsignedApplication(), installingUser, "raw"), "refused");
    // The signed copy itself, written by hand, still passes: the refusal above is the signature's.
    EXPECT_EQ(request(application, installingUser, "raw"), "admitted");

    // The file at the helper's place handed to the user, who could then have replaced it.
    ASSERT_EQ(::chown(helper.c_str(), installingUser, installingUser), 0);
    EXPECT_EQ(request(application, installingUser), "refused");
    ASSERT_EQ(::chown(helper.c_str(), 0, 0), 0);
    EXPECT_EQ(request(application, installingUser), "admitted");
}

TEST_F(SuiteAdmission, TheHelperRefusesTheApplicationWithCodePutIntoIt) {
    const auto daemon = startHelper();

    // The signed application itself, its file untouched: only its process tells. (The first
    // request waits for the helper to hash the fresh copy, which only the transport waits out.)
    EXPECT_EQ(request(application, installingUser), "admitted");
    EXPECT_EQ(request(application, installingUser, "raw"), "admitted");
    for (const char* variable : {"LD_PRELOAD", "LD_AUDIT", "LD_LIBRARY_PATH"}) {
        EXPECT_EQ(request(application, installingUser, "raw", {{variable, "libm.so.6"}}), "refused") << variable;
    }
    EXPECT_EQ(request(application, installingUser, "raw", {}, Tracing::traced), "refused");
}

// The helper's processor time, user and system, of all its threads.
std::chrono::duration<double> processorTime(pid_t process) {
    std::ifstream file("/proc/" + std::to_string(process) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The fields after the parenthesised name start at the state, the third; utime is the 14th.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    for (int index = 3; index < 14; ++index) fields >> field;
    long long user = 0, system = 0;
    fields >> user >> system;
    return std::chrono::duration<double>(static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK)));
}

// The share of one core `process` took while `window` passed.
double coreShareOver(pid_t process, std::chrono::milliseconds window) {
    const auto before = processorTime(process);
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(window);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return (processorTime(process) - before) / elapsed;
}

// Connections the helper refuses cost it little: nobody but root and the installing user reaches
// its socket, and the installing user's refused programs are slowed before anything that costs.
TEST_F(SuiteAdmission, AConnectAndCloseLoopCostsTheHelperLittle) {
    constexpr std::chrono::milliseconds window{6000};
    // Above the idle window's share; a loop the helper answers at full speed takes a whole core.
    constexpr double tolerated = 0.2;
    const auto daemon = startHelper();
    // The helper has hashed the application once its first request is answered.
    ASSERT_EQ(request(application, installingUser), "admitted");
    const double idle = coreShareOver(daemon->pid(), window);
    std::cout << "helper idle: " << idle << " of a core\n";

    struct Row {
        const char* name;
        fs::path program;
        uid_t user;
        int threads;
    };
    const std::vector<Row> rows = {
        {"another user's loop", application, otherUser, 4},
        {"the installing user's unsigned program, one loop", unsignedApplication(), installingUser, 1},
        {"the installing user's unsigned program, four loops", work / "Unsigned.app/Contents/MacOS/Zolvat",
         installingUser, 4},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto flooder = startAs(row.program, row.user, "flood", {{floodThreadsVariable, std::to_string(row.threads)}});
        ASSERT_TRUE(flooder->waitForOutputLines(1)) << flooder->finish().error;
        const double share = coreShareOver(daemon->pid(), window);
        const auto result = flooder->finish(std::chrono::seconds(60));
        const auto tally = result.output.find("connected ");
        std::cout << row.name << ": helper " << share << " of a core; "
                  << (tally == std::string::npos ? result.output : result.output.substr(tally));
        EXPECT_LT(share - idle, tolerated);
        // The application is served again once the loop has ended.
        EXPECT_TRUE(testing::waitUntil([&] { return request(application, installingUser) == "admitted"; }));
    }
}

// The installing user's refused programs are slowed, and the application of the same user is not:
// beside any number of their connect loops its request is answered within a second, an altered
// copy's loops included, which pass every check but the digest.
TEST_F(SuiteAdmission, TheApplicationIsAnsweredWithinASecondBesideItsUsersRefusedLoops) {
    constexpr std::chrono::milliseconds bound{1000};
    const auto daemon = startHelper();
    ASSERT_EQ(request(application, installingUser), "admitted");  // the helper has hashed it
    const fs::path unsignedCopy = unsignedApplication();
    const fs::path alteredCopy = alteredApplication();
    // A loop of the user's own that is no copy of the application: the system's Python.
    const fs::path python = "/usr/bin/python3";
    const std::string pythonLoops =
        "import socket, sys, threading\n"
        "def loop():\n"
        "    while True:\n"
        "        s = socket.socket(socket.AF_UNIX)\n"
        "        try: s.connect(sys.argv[1])\n"
        "        except OSError: pass\n"
        "        s.close()\n"
        "for _ in range(int(sys.argv[2])): threading.Thread(target=loop, daemon=True).start()\n"
        "print('flooding', flush=True)\n"
        "sys.stdin.read()\n";
    const fs::path socket = socketFolder / PrivilegedServiceIPCIdentity::helperMachService;
    struct Row {
        const char* name;
        int loops;
        fs::path program;  // none: the Python loops
    };
    const std::vector<Row> rows = {
        {"no loop", 0, unsignedCopy},
        {"one unsigned copy's loop", 1, unsignedCopy},
        {"four unsigned copies' loops", 4, unsignedCopy},
        {"forty unsigned copies' loops", 40, unsignedCopy},
        {"one altered copy's loop", 1, alteredCopy},
        {"four altered copies' loops", 4, alteredCopy},
        {"forty Python loops", 40, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string id = std::to_string(installingUser);
        auto flooder = row.program.empty()
                           ? std::make_unique<testing::ChildProcess>(
                                 "/usr/bin/setpriv",
                                 std::vector<std::string>{"--reuid=" + id, "--regid=" + id, "--clear-groups",
                                                          python.string(), "-c", pythonLoops, socket.string(),
                                                          std::to_string(row.loops)})
                           : startAs(row.program, installingUser, "flood",
                                     {{floodThreadsVariable, std::to_string(row.loops)}});
        ASSERT_TRUE(flooder->waitForOutputLines(1)) << flooder->finish().error;
        // The loops spend the user's whole allowance of refusals within milliseconds: well before a
        // copy of the application has started.
        std::vector<long> waits;
        for (int attempt = 0; attempt < 3; ++attempt) {
            const auto waited = answerTime(application, installingUser);
            ASSERT_TRUE(waited.has_value()) << "the application's request went unanswered, attempt " << attempt;
            waits.push_back(waited->count());
            EXPECT_LT(*waited, bound);
        }
        ::kill(flooder->pid(), SIGTERM);
        flooder->finish(std::chrono::seconds(60));
        std::cout << row.name << ": the application answered in";
        for (long wait : waits) std::cout << " " << wait;
        std::cout << " ms\n";
    }
}

}  // namespace
}  // namespace zolvat
