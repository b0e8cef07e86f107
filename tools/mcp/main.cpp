// zolvat-mcp: the MCP server an AI agent starts; it reaches the running application over the
// bridge socket and never starts the application itself.

#include <unistd.h>

#include <csignal>

#include "base/Clock.hpp"
#include "base/P256.hpp"
#include "base/StandardLocations.hpp"
#include "core/helper/PrivilegedExecutableLayout.hpp"
#include "generated/BuiltInCodeSigningKey.hpp"
#include "platform/LinuxCodeIdentityService.hpp"
#include "tools/mcp/MCPToolEntry.hpp"

using namespace zolvat;

int main() {
    // A reader that has gone makes a write fail (status 1) instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);

    platform::LinuxCodeIdentityService codeIdentity(P256SigningPublicKey::fromDERRepresentation(builtInCodeSigningKeyDER()));
    std::unique_ptr<MCPAppBridgeClient> created;
    try {
        created = MCPAppBridgeClient::make(PrivilegedExecutableLayout::currentExecutableURL(),
                                           applicationSupportDirectory(), codeIdentity, SystemClock::shared());
    } catch (const PrivilegedExecutableLayoutError&) {
        // Not inside an application bundle: read-only, silently.
    }
    std::shared_ptr<MCPAppBridgeClient> client = MCPToolEntry::makeBridgeClient(std::move(created), STDERR_FILENO);
    ZolvatMCPDevelopmentServerEngine engine = MCPToolEntry::makeEngine(client);
    // While the agent thinks, the next call's connection is opened and its peer proven.
    std::function<void()> prepareNextCall;
    if (client) prepareNextCall = [client] { client->prepareNextConnection(); };
    return MCPToolEntry::serve(engine, STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO, prepareNextCall);
}
