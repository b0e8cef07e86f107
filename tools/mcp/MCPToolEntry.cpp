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

using NotServedCause = ZolvatMCPDevelopmentServerEngine::CallNotServed::Cause;

// Why the application did not serve a call, told to the agent; none for any other failure.
std::optional<NotServedCause> notServedCause(const std::exception_ptr& failure) {
    using Case = MCPAppBridgeClientError::Case;
    try {
        std::rethrow_exception(failure);
    } catch (const MCPAppBridgeClientError& error) {
        switch (error.kind()) {
            case Case::appBusy:
            case Case::appNotAnswering: return NotServedCause::noAnswerInTime;
            case Case::callLimitReached: return NotServedCause::sessionCallLimit;
            case Case::agentShareExceeded: return NotServedCause::agentShare;
            case Case::missionAlreadyRunning: return NotServedCause::missionAlreadyRunning;
            case Case::noActiveMission: return NotServedCause::noActiveMission;
            case Case::anotherRequestPending: return NotServedCause::anotherRequestPending;
            default: return std::nullopt;
        }
    } catch (const ZolvatMCPUnixSocketEndpointError& error) {
        // Nothing listens on the socket, or the socket is gone: the application quit.
        const bool gone = error.kind() == ZolvatMCPUnixSocketEndpointError::Case::connectFailed &&
                          (error.errorNumber() == ECONNREFUSED || error.errorNumber() == ENOENT);
        if (gone) return NotServedCause::applicationNotRunning;
        return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
}

// A running application that a burst of other agents keeps from answering in time; not one that
// did nothing while the request waited.
bool isRefusalForLoad(const std::exception_ptr& failure) {
    using Case = MCPAppBridgeClientError::Case;
    try {
        std::rethrow_exception(failure);
    } catch (const MCPAppBridgeClientError& error) {
        return error.kind() == Case::appBusy || error.kind() == Case::callLimitReached ||
               error.kind() == Case::agentShareExceeded;
    } catch (...) {
        return false;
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
        if (isRefusalForLoad(std::current_exception())) return std::shared_ptr<MCPAppBridgeClient>(std::move(created));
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
                if (auto cause = notServedCause(std::current_exception())) {
                    throw ZolvatMCPDevelopmentServerEngine::CallNotServed(*cause);
                }
                throw;
            }
        });
}

int MCPToolEntry::serve(ZolvatMCPDevelopmentServerEngine& engine, int inputFD, int outputFD, int errorFD,
                        const std::function<void()>& beforeWaiting) {
    ZolvatMCPNewlineFramer framer;
    // After a line ran past the bound, its remaining bytes up to its line feed are dropped.
    enum class Reading { lines, restOfOverlongLine } reading = Reading::lines;
    char chunk[kChunkSize];
    for (;;) {
        if (beforeWaiting) beforeWaiting();
        ssize_t count = ::read(inputFD, chunk, sizeof chunk);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return fatal(errorFD);
        if (count == 0) {
            if (reading == Reading::restOfOverlongLine) return 0;
            try {
                framer.finish();
            } catch (const ZolvatMCPWireError&) {
                return fatal(errorFD);
            }
            return 0;
        }
        // Fed one line at a time, so that a line refused for its length costs no other line.
        std::string_view rest(chunk, static_cast<std::size_t>(count));
        while (!rest.empty()) {
            const std::size_t lineFeed = rest.find('\n');
            const std::size_t pieceLength = lineFeed == std::string_view::npos ? rest.size() : lineFeed + 1;
            const std::string_view piece = rest.substr(0, pieceLength);
            rest.remove_prefix(pieceLength);
            if (reading == Reading::restOfOverlongLine) {
                if (lineFeed != std::string_view::npos) reading = Reading::lines;
                continue;
            }
            std::vector<std::string> lines;
            try {
                lines = framer.append(piece);
            } catch (const ZolvatMCPWireError& error) {
                if (error.kind() != ZolvatMCPWireError::Case::frameTooLarge) return fatal(errorFD);
                // The agent is answered, and the tool reads on from the next line.
                if (lineFeed == std::string_view::npos) reading = Reading::restOfOverlongLine;
                const std::string reply = engine.refuseFrame(error);
                if (!reply.empty() && !writeAll(outputFD, reply)) return fatal(errorFD);
                continue;
            }
            for (const auto& line : lines) {
                std::string reply = engine.handleLine(line);
                if (!reply.empty() && !writeAll(outputFD, reply)) return fatal(errorFD);
            }
        }
    }
}

}  // namespace zolvat
