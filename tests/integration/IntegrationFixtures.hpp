#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/P256.hpp"
#include "core/helper/HardwareHelperEnvelopes.hpp"
#include "tests/support/WaitUntil.hpp"

namespace zolvat::testing {

// The environment of the real program on the real platform over a test's own folders and buses:
// HOME, its data folder and "config" under HOME, and both buses.
std::map<std::string, std::string> realPlatformEnvironment(const std::filesystem::path& home, const std::filesystem::path& data,
                                                           const std::string& systemBus, const std::string& sessionBus);

// The signed tool of this build, as it lies in Zolvat.app.
std::filesystem::path bundledMCPTool();
// This build's code-signing key, as the programs trust it.
P256SigningPublicKey buildCodeSigningKey();

// An application bundle made for one test: Contents/MacOS/Zolvat is a copy of `application` and
// Contents/Resources/zolvat-mcp a copy of the bundled tool, each with its signature.
struct TestBundle {
    std::filesystem::path application;
    std::filesystem::path tool;
};
TestBundle makeTestBundle(const std::filesystem::path& bundle, const std::filesystem::path& application);

// The signed application of this build, as it lies in Zolvat.app beside the tool.
std::filesystem::path bundledApplication();
// Waits (as waitUntil) until the bundled application and tool were last changed at least the
// settling time ago: only then does a tool prove the application from the digest it took while
// starting, and the application keep its verdict on the tool. Whether they have settled.
bool waitUntilTheBundleHasSettled();
// The ends of the unix socket at `socket` that the kernel lists: its listener and each connection
// accepted on it (where an idle tool keeps its next call's connection open).
std::size_t socketEndsListed(const std::filesystem::path& socket);
// The signed intent tool of this build, as it lies in Zolvat.app.
std::filesystem::path bundledIntentTool();
// The signed hardware helper daemon of this build, as it lies in Zolvat.app.
std::filesystem::path bundledHardwareHelper();
// The signed fan guardian daemon of this build, as it lies in Zolvat.app.
std::filesystem::path bundledFanGuardian();
// The fan guardian program built over a simulated fan Mac (Linux has no SMC), signed and named
// as the shipped one.
std::filesystem::path simulatedFanGuardian();

// A privileged daemon as launchd would start it, by its path with no argument and no
// environment, but with `run` mounted over /run and `varLib` over /var/lib for it alone (a mount
// namespace, so root only). Its standard error goes to "<program name>.err" in `run`. Killed at
// destruction when still running.
class IsolatedDaemon {
public:
    // The exit status when the namespace could not be made.
    static constexpr int noNamespaceStatus = 97;

    IsolatedDaemon(const std::filesystem::path& program, const std::filesystem::path& run,
                   const std::filesystem::path& varLib);
    ~IsolatedDaemon();
    IsolatedDaemon(const IsolatedDaemon&) = delete;
    IsolatedDaemon& operator=(const IsolatedDaemon&) = delete;

    // The exit status once the program has ended (-1 for a signal); none while it runs.
    std::optional<int> exitStatus();
    // Waits (as waitUntil) until `file` exists or the program ends; whether the file exists.
    bool waitForFile(const std::filesystem::path& file);
    // Waits (as waitUntil) until the program ends; its exit status, none on time-out.
    std::optional<int> waitForExit();

private:
    pid_t pid_ = -1;
    std::optional<int> exitStatus_;
};

// One request to the hardware helper at `socket`, as the application sends it, and its answer;
// throws when the helper closes the session unanswered.
HardwareHelperResponseEnvelope exchangeWithHelper(const std::filesystem::path& socket,
                                                  const HardwareHelperRequestEnvelope& request);

// Sends fresh health requests until one is answered (at most three). The client's 2-second read
// time-out is shorter than a sanitizer-built helper's first hash of a 180 MB test program on a
// loaded machine; the helper caches its verdict, so the sessions after this one meet no hash.
void waitUntilHelperAdmitsThisProgram(const std::filesystem::path& socket);

// What an agent writes to zolvat-mcp and what it reads back, line by line.
struct MCPAgentLines {
    static const std::string initialize;
    static const std::string initialized;
    static const std::string initializeReply;
    // Texts of the tool results.
    static const std::string unavailableText;
    static const std::string readRefusedText;
    static const std::string approvalText;
    static const std::string notRunningText;
    static const std::string alreadyRunningText;

    static std::string listTools(int id);
    static std::string callTool(int id, const std::string& name, const std::string& arguments = "{}");
    // `count` calls of zolvat_status, numbered from `firstID`.
    static std::string statusCalls(int firstID, int count);
    static std::string toolReply(int id, const std::string& escapedText, bool isError);
    // The output's complete lines, each with its line feed.
    static std::vector<std::string> split(const std::string& output);
    // The tool names listed in a tools/list reply, in order.
    static std::vector<std::string> toolNames(const std::string& reply);
};

}  // namespace zolvat::testing
