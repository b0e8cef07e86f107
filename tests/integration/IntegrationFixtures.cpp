/*
 * Runs real daemon programs and speaks to them for the integration tests, and builds the exact
 * text an MCP agent sends and expects. A daemon is forked into its own mount namespace, where
 * folders of the test take the place of /run and /var/lib, so the test finds the daemon's socket
 * and error log under its own paths. Waiting for a daemon polls its exit status too, so one that
 * dies early ends the wait. Once its socket exists, requests travel as JSON, one exchange at a
 * time.
 */
#include "tests/integration/IntegrationFixtures.hpp"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "base/Clock.hpp"
#include "base/Coding.hpp"
#include "base/JSONValue.hpp"
#include "base/UUID.hpp"
#include "generated/BuiltInCodeSigningKey.hpp"
#include "platform/CodeSignatureVerdictCache.hpp"
#include "tests/daemons/shared/ServiceSocketExchange.hpp"
#include "tests/support/CodeSigningFixtures.hpp"

namespace zolvat::testing {

std::filesystem::path bundledMCPTool() { return ZOLVAT_BUNDLED_MCP_TOOL; }

std::filesystem::path bundledApplication() { return ZOLVAT_BUNDLED_APPLICATION; }

// A file that cannot be read by stat counts as unsettled, so a missing program makes this wait run
// out instead of passing. The tool is looked at only once the application has settled.
bool waitUntilTheBundleHasSettled() {
    auto hasSettled = [](const std::filesystem::path& file) {
        struct stat status {};
        return ::stat(file.c_str(), &status) == 0 &&
               platform::CodeSignatureVerdictCache::hasSettled(platform::ExecutableFileVersion::of(status),
                                                               SystemClock::shared().now());
    };
    return waitUntil([&] { return hasSettled(bundledApplication()) && hasSettled(bundledMCPTool()); });
}

// Counts the lines of the kernel's socket table that end in this path; a table that cannot be
// opened gives 0. The space before the path keeps longer paths out: "/run/a" does not match a line
// ending in "/tmp/run/a".
std::size_t socketEndsListed(const std::filesystem::path& socket) {
    std::ifstream table("/proc/net/unix");
    std::size_t ends = 0;
    for (std::string line; std::getline(table, line);) ends += line.ends_with(" " + socket.string());
    return ends;
}

std::filesystem::path bundledIntentTool() { return ZOLVAT_BUNDLED_INTENT_TOOL; }

std::map<std::string, std::string> realPlatformEnvironment(const std::filesystem::path& home, const std::filesystem::path& data,
                                                           const std::string& systemBus, const std::string& sessionBus) {
    return {{"HOME", home.string()},
            {"XDG_DATA_HOME", data.string()},
            {"XDG_CONFIG_HOME", (home / "config").string()},
            {"DBUS_SYSTEM_BUS_ADDRESS", systemBus},
            {"DBUS_SESSION_BUS_ADDRESS", sessionBus}};
}

std::filesystem::path bundledHardwareHelper() { return ZOLVAT_BUNDLED_HARDWARE_HELPER; }

std::filesystem::path bundledFanGuardian() { return ZOLVAT_BUNDLED_FAN_GUARDIAN; }

std::filesystem::path simulatedFanGuardian() { return ZOLVAT_SIMULATED_FAN_GUARDIAN; }

// A failed fork leaves pid_ negative, which the other methods take as a daemon with no status and
// nothing to kill.
IsolatedDaemon::IsolatedDaemon(const std::filesystem::path& program, const std::filesystem::path& run,
                               const std::filesystem::path& varLib) {
    // Everything the child needs is prepared before the fork.
    const std::string path = program.string();
    const std::string runFolder = run.string();
    const std::string varLibFolder = varLib.string();
    const std::string errorLog = (run / (program.filename().string() + ".err")).string();
    pid_ = ::fork();
    if (pid_ == 0) {
        // Opened before the mounts, so the log is reached by the test's own path; the descriptor
        // stays valid across them and the exec. If it cannot be opened, the daemon keeps the
        // test's standard error.
        const int log = ::open(errorLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (log >= 0) ::dup2(log, STDERR_FILENO);
        // The order matters: the new namespace comes first, then its mounts are made private,
        // since on a shared root the two binds would otherwise spread to the whole machine.
        // Leaving by _exit keeps the child from running the test program's exit handlers or
        // flushing its copied buffers.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(runFolder.c_str(), "/run", nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(varLibFolder.c_str(), "/var/lib", nullptr, MS_BIND, nullptr) != 0) {
            ::_exit(noNamespaceStatus);
        }
        // The daemon gets its path as sole argument and an empty environment, so nothing set for
        // the test run reaches it.
        char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
        char* const envp[] = {nullptr};
        ::execve(path.c_str(), argv, envp);
        ::_exit(127);
    }
}

// Asking for the status first reaps a daemon that has already ended, so its number, which the
// system may reuse, is not signalled. Otherwise the blocking wait after the kill leaves no zombie.
IsolatedDaemon::~IsolatedDaemon() {
    if (pid_ <= 0 || exitStatus()) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
}

// The status is kept because waitpid hands it out once; a later call would find no child. Death by
// a signal reads as -1, and no value means still running or never started.
std::optional<int> IsolatedDaemon::exitStatus() {
    if (exitStatus_ || pid_ <= 0) return exitStatus_;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return exitStatus_;
}

// The file alone decides the result: a daemon that created it and then exited still gives true.
bool IsolatedDaemon::waitForFile(const std::filesystem::path& file) {
    waitUntil([&] { return std::filesystem::exists(file) || exitStatus(); });
    return std::filesystem::exists(file);
}

std::optional<int> IsolatedDaemon::waitForExit() {
    waitUntil([&] { return exitStatus().has_value(); });
    return exitStatus();
}

// Throws when the session closes without an answer. The response is decoded but not matched to the
// request's identifier, which is left to the caller.
HardwareHelperResponseEnvelope exchangeWithHelper(const std::filesystem::path& socket,
                                                  const HardwareHelperRequestEnvelope& request) {
    const auto answer = exchangeOnce(socket, encodeJSON(request));
    if (!answer) throw std::runtime_error("the helper closed the session unanswered");
    return decodeJSON<HardwareHelperResponseEnvelope>(*answer);
}

// Any answer counts, whatever it says. After three unanswered requests this returns without an
// error, so a refusal shows only at the caller's next exchange.
void waitUntilHelperAdmitsThisProgram(const std::filesystem::path& socket) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        const HardwareHelperRequestEnvelope health{UUID::random(), 9, SystemClock::shared().now(),
                                                   HardwareHelperRequest::health};
        if (exchangeOnce(socket, encodeJSON(health))) return;
    }
}

P256SigningPublicKey buildCodeSigningKey() {
    return P256SigningPublicKey::fromDERRepresentation(builtInCodeSigningKeyDER());
}

// Both copies are signed, and the application may be any program, such as the running test itself.
TestBundle makeTestBundle(const std::filesystem::path& bundle, const std::filesystem::path& application) {
    TestBundle result{bundle / "Contents/MacOS/Zolvat", bundle / "Contents/Resources/zolvat-mcp"};
    copyExecutable(application, result.application, true);
    copyExecutable(bundledMCPTool(), result.tool, true);
    return result;
}

const std::string MCPAgentLines::initialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
    R"("capabilities":{},"clientInfo":{"name":"agent","version":"1.0"}}})"
    "\n";
const std::string MCPAgentLines::initialized = R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                                               "\n";
// Replies carry their keys in alphabetical order, unlike the requests above, because they are
// compared as text.
const std::string MCPAgentLines::initializeReply =
    R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{"listChanged":false}},)"
    R"("instructions":"Read tools are bounded. Every mutation requires exact trusted-UI approval.",)"
    R"("protocolVersion":"2025-11-25","serverInfo":{"name":"Zolvat","version":"1"}}})"
    "\n";
const std::string MCPAgentLines::unavailableText =
    "Zolvat app bridge is unavailable; no state or mutation authority was returned.";
const std::string MCPAgentLines::readRefusedText = "Zolvat app bridge refused the read; no state was returned.";
const std::string MCPAgentLines::approvalText =
    "Approval required or refused. Review the exact request in Zolvat Settings, then repeat the unchanged call.";
const std::string MCPAgentLines::alreadyRunningText =
    "Zolvat refused the request: a mission is already running; nothing changed.";
const std::string MCPAgentLines::notRunningText = "Zolvat is not running; no state or mutation authority was returned.";

std::string MCPAgentLines::listTools(int id) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/list"})" + "\n";
}

// The arguments go in as raw JSON and the name unescaped, so both must already be valid where they
// land.
std::string MCPAgentLines::callTool(int id, const std::string& name, const std::string& arguments) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":")" + name +
           R"(","arguments":)" + arguments + "}}\n";
}

// Identifiers run on from the first: statusCalls(5, 3) asks with 5, 6 and 7. A count of zero gives
// an empty string.
std::string MCPAgentLines::statusCalls(int firstID, int count) {
    std::string lines;
    for (int id = firstID; id < firstID + count; ++id) lines += callTool(id, "zolvat_status");
    return lines;
}

// The text must already be escaped for a JSON string; it is placed between the quotes as it
// stands.
std::string MCPAgentLines::toolReply(int id, const std::string& escapedText, bool isError) {
    return R"({"id":)" + std::to_string(id) + R"(,"jsonrpc":"2.0","result":{"content":[{"text":")" + escapedText +
           R"(","type":"text"}],"isError":)" + (isError ? "true" : "false") + "}}\n";
}

// Each piece keeps its newline, so it can be compared with a whole reply line. Text after the last
// newline is dropped: "a\nb\nc" gives "a\n" and "b\n".
std::vector<std::string> MCPAgentLines::split(const std::string& output) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
        out.push_back(output.substr(start, end - start + 1));
    }
    return out;
}

// Names come in the reply's own order. The reply must be a successful tools/list answer, as its
// members are read without a check.
std::vector<std::string> MCPAgentLines::toolNames(const std::string& reply) {
    std::vector<std::string> names;
    JSONValue document = parseJSON(reply);
    for (const auto& tool : document.find("result")->find("tools")->asArray()) {
        names.push_back(tool.find("name")->asString());
    }
    return names;
}

}  // namespace zolvat::testing
