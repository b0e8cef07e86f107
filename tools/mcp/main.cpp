// zolvat-mcp: the MCP server an AI agent starts; it reaches the running application over the
// bridge socket and never starts the application itself.

#include <unistd.h>

#include <csignal>

#include "base/Clock.hpp"
#include "base/P256.hpp"
#include "base/StandardLocations.hpp"
#include "core/helper/PrivilegedExecutableLayout.hpp"
#include "generated/BuiltInCodeSigningKey.hpp"
#include "platform/ExecutableDigestInAdvance.hpp"
#include "platform/linux/LinuxCodeIdentityService.hpp"
#include "tools/mcp/MCPToolEntry.hpp"

using namespace zolvat;

int main() {
    // A reader that has gone makes a write fail (status 1) instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);

    std::optional<std::filesystem::path> toolExecutable;
    try {
        toolExecutable = PrivilegedExecutableLayout::currentExecutableURL();
    } catch (const PrivilegedExecutableLayoutError&) {
        // Not inside an application bundle: read-only, silently.
    }
    // The health check proves the application by hashing all of it. Begun now, the hashing runs
    // while the crypto library loads its providers and the key is parsed.
    std::shared_ptr<const platform::ExecutableDigestInAdvance> applicationDigest;
    if (toolExecutable) {
        if (auto application = MCPAppBridgeClient::applicationExecutableBeside(*toolExecutable)) {
            applicationDigest = std::make_shared<const platform::ExecutableDigestInAdvance>(*application,
                                                                                            SystemClock::shared());
        }
    }
    platform::LinuxCodeIdentityService codeIdentity(
        P256SigningPublicKey::fromDERRepresentation(builtInCodeSigningKeyDER()), SystemClock::shared(), applicationDigest);
    // The application gives a connection a few seconds to bring its request: connecting only once
    // the hashing has ended keeps a tool that is still proving the application (which takes long
    // when many agents start at once and hash it side by side) from holding one of its slots and
    // being dropped at that bound.
    if (applicationDigest) applicationDigest->waitUntilFinished();
    std::unique_ptr<MCPAppBridgeClient> created;
    if (toolExecutable) {
        created = MCPAppBridgeClient::make(*toolExecutable, applicationSupportDirectory(), codeIdentity,
                                           SystemClock::shared());
    }
    std::shared_ptr<MCPAppBridgeClient> client = MCPToolEntry::makeBridgeClient(std::move(created), STDERR_FILENO);
    ZolvatMCPDevelopmentServerEngine engine = MCPToolEntry::makeEngine(client);
    // While the agent thinks, the next call's connection is opened and its peer proven.
    std::function<void()> prepareNextCall;
    if (client) prepareNextCall = [client] { client->prepareNextConnection(); };
    return MCPToolEntry::serve(engine, STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO, prepareNextCall);
}
