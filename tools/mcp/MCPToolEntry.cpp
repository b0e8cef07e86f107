#include "tools/mcp/MCPToolEntry.hpp"

#include <unistd.h>

#include <cerrno>

#include "base/Unicode.hpp"
#include "core/mcp/ZolvatMCPBridgeAdmission.hpp"
#include "core/mcp/ZolvatMCPBridgeRequestFactory.hpp"
#include "core/mcp/ZolvatMCPBridgeWireCodec.hpp"
#include "core/mcp/ZolvatMCPNewlineFramer.hpp"
#include "core/mcp/ZolvatMCPUnixPeerAuthenticator.hpp"
#include "core/mcp/ZolvatMCPUnixSocketConnection.hpp"
#include "core/mcp/ZolvatMCPUnixSocketEndpoint.hpp"
#include "core/mcp/ZolvatMCPUnixSocketLocation.hpp"
#include "core/mcp/ZolvatMCPWireError.hpp"

namespace zolvat {

namespace {

constexpr std::size_t kChunkSize = 4096;
constexpr std::size_t kReasonCharacters = 80;

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t count = ::write(fd, bytes.data(), bytes.size());
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    return true;
}

using BusyCause = ZolvatMCPDevelopmentServerEngine::ApplicationBusy::Cause;

// The cause of a refusal for load, told to the agent; none for any other failure.
std::optional<BusyCause> busyCause(const std::exception_ptr& failure) {
    using Case = MCPAppBridgeClientError::Case;
    try {
        std::rethrow_exception(failure);
    } catch (const MCPAppBridgeClientError& error) {
        switch (error.kind()) {
            case Case::appBusy: return BusyCause::otherAgents;
            case Case::callLimitReached: return BusyCause::sessionCallLimit;
            case Case::agentShareExceeded: return BusyCause::agentShare;
            default: return std::nullopt;
        }
    } catch (...) {
        return std::nullopt;
    }
}

int fatal(int errorFD) {
    (void)writeAll(errorFD, "zolvat-mcp: bounded input failure\n");
    return 1;
}

}  // namespace

std::string MCPToolEntry::describeFailure(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const ZolvatMCPUnixSocketEndpointError& error) {
        return error.description();
    } catch (const ZolvatMCPUnixSocketConnectionError& error) {
        return std::string(error.caseName());
    } catch (const ZolvatMCPUnixPeerAuthenticationError& error) {
        return std::string(error.caseName());
    } catch (const ZolvatMCPBridgeWireError& error) {
        return std::string(error.caseName());
    } catch (const ZolvatMCPBridgeAdmissionError& error) {
        return std::string(error.caseName());
    } catch (const ZolvatMCPBridgeRequestFactoryError&) {
        return "secureRandomUnavailable";
    } catch (const MCPAppBridgeClientError& error) {
        return std::string(error.caseName());
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown";
    }
}

std::string MCPToolEntry::bridgeUnavailableLine(const std::exception_ptr& failure) {
    return bridgeUnavailableLine(describeFailure(failure));
}

std::string MCPToolEntry::bridgeUnavailableLine(std::string_view reason) {
    return "zolvat-mcp: app bridge unavailable (" + Unicode::prefixCharacters(reason, kReasonCharacters) + ")\n";
}

std::shared_ptr<MCPAppBridgeClient> MCPToolEntry::makeBridgeClient(std::unique_ptr<MCPAppBridgeClient> created,
                                                                   int errorFD) {
    if (!created) return nullptr;
    try {
        created->checkHealth();
    } catch (...) {
        // A running application that a burst of other agents keeps from answering in time is
        // reachable: every call tries it again, and is told when it is busy.
        if (busyCause(std::current_exception())) return std::shared_ptr<MCPAppBridgeClient>(std::move(created));
        // A socket folder the application refused to use is why it serves no bridge: that is
        // named, rather than a connection refused as if the application were not running.
        const ZolvatMCPUnixSocketLocation location{created->socketURL().parent_path().parent_path(), ::geteuid(),
                                                   ::getegid()};
        const std::optional<std::string> folderProblem = location.folderProblem();
        (void)writeAll(errorFD, folderProblem ? bridgeUnavailableLine(*folderProblem)
                                              : bridgeUnavailableLine(std::current_exception()));
        return nullptr;
    }
    return std::shared_ptr<MCPAppBridgeClient>(std::move(created));
}

ZolvatMCPDevelopmentServerEngine MCPToolEntry::makeEngine(std::shared_ptr<MCPAppBridgeClient> client) {
    if (!client) return ZolvatMCPDevelopmentServerEngine::makeReadOnly();
    return ZolvatMCPDevelopmentServerEngine::makeFull(
        [client](const ZolvatMCPValidatedToolCall& call, const ZolvatMCPJSONValue::Object& arguments) {
            try {
                return client->callTool(call, arguments);
            } catch (...) {
                if (auto cause = busyCause(std::current_exception())) {
                    throw ZolvatMCPDevelopmentServerEngine::ApplicationBusy(*cause);
                }
                throw;
            }
        });
}

int MCPToolEntry::serve(ZolvatMCPDevelopmentServerEngine& engine, int inputFD, int outputFD, int errorFD,
                        const std::function<void()>& beforeWaiting) {
    ZolvatMCPNewlineFramer framer;
    char chunk[kChunkSize];
    for (;;) {
        if (beforeWaiting) beforeWaiting();
        ssize_t count = ::read(inputFD, chunk, sizeof chunk);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return fatal(errorFD);
        if (count == 0) {
            try {
                framer.finish();
            } catch (const ZolvatMCPWireError&) {
                return fatal(errorFD);
            }
            return 0;
        }
        std::vector<std::string> lines;
        try {
            lines = framer.append(std::string_view(chunk, static_cast<std::size_t>(count)));
        } catch (const ZolvatMCPWireError&) {
            return fatal(errorFD);
        }
        for (const auto& line : lines) {
            std::string reply = engine.handleLine(line);
            if (!reply.empty() && !writeAll(outputFD, reply)) return fatal(errorFD);
        }
    }
}

}  // namespace zolvat
