#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/CaseError.hpp"
#include "base/Clock.hpp"
#include "base/Duration.hpp"
#include "base/Files.hpp"
#include "base/UUID.hpp"
#include "core/mcp/ZolvatMCPBridgeMessages.hpp"
#include "core/mcp/ZolvatMCPJSONValue.hpp"
#include "core/mcp/ZolvatMCPUnixSocketEndpoint.hpp"
#include "core/mcp/ZolvatMCPValidatedToolCall.hpp"
#include "platform/CodeIdentityService.hpp"

namespace zolvat {

class MCPAppBridgeClientError : public CaseError<MCPAppBridgeClientError> {
public:
    // Refusals for load, each of which the agent is told with when to try again: appBusy, the
    // application kept working on other calls but answered none within the bridge's clock window,
    // or its listen queue was full; callLimitReached, this session has made as many calls as one
    // session may within that window; agentShareExceeded, the application holds as many requests
    // as it can and this session's agent holds the most of them, more than its share.
    // appNotAnswering: no answer within the exchange's time-out, and the application did nothing
    // meanwhile (it is stopped, or hung).
    // missionAlreadyRunning, noActiveMission, anotherRequestPending: the application refused the
    // mutation for its state, and left the approval of it as it was.
    ZOLVAT_ERROR_CASES(invalidResponse, appUnavailable, approvalRequired, appBusy, callLimitReached, agentShareExceeded,
                       appNotAnswering, missionAlreadyRunning, noActiveMission, anotherRequestPending)
    static constexpr std::string_view textPrefix = "MCPAppBridgeClientError.";
    using CaseError::CaseError;
};

// The tool's only way to the running application: one exchange per call on a fresh connection to
// the bridge socket, with the application of the tool's own bundle proven at the other end. It
// pins the first server instance that answers, and remembers the challenge of the one mutation
// that the application last asked the user to approve.
//
// The connection of the next exchange may be opened and proven ahead of it, on a thread of the
// client's own while the tool waits for the agent (`prepareNextConnection`): a call then spends
// no time on connecting and on the peer check. A prepared connection still carries one exchange
// only, and is used only while the application is surely still waiting for its request.
class MCPAppBridgeClient {
public:
    static constexpr std::string_view applicationExecutableName = "Zolvat";
    static constexpr std::string_view toolExecutableName = "zolvat-mcp";
    static constexpr std::string_view applicationSigningIdentifier = "com.mervadon.zolvat";

    // "Contents/MacOS/Zolvat" of the bundle whose "Contents/Resources" holds the tool; nothing when
    // the tool is not "zolvat-mcp" there. Nothing is looked at on disk.
    static std::optional<std::filesystem::path> applicationExecutableBeside(const std::filesystem::path& toolExecutable);
    // Nothing when the tool is not "zolvat-mcp" in "Contents/Resources" of an application bundle,
    // or when the user has no Application Support folder. Nothing is looked at on disk.
    static std::unique_ptr<MCPAppBridgeClient> make(const std::filesystem::path& toolExecutable,
                                                    const std::optional<std::filesystem::path>& applicationSupport,
                                                    const platform::CodeIdentityService& codeIdentity,
                                                    const Clock& clock);

    MCPAppBridgeClient(std::filesystem::path applicationExecutable, std::filesystem::path socketURL,
                       const platform::CodeIdentityService& codeIdentity, const Clock& clock);
    // Waits for a connection being prepared.
    ~MCPAppBridgeClient();
    MCPAppBridgeClient(const MCPAppBridgeClient&) = delete;
    MCPAppBridgeClient& operator=(const MCPAppBridgeClient&) = delete;

    // Throws a refusal for load, `invalidResponse` for any other answer but healthy, or the
    // exchange's failure.
    void checkHealth();
    // The payload of a read or of an approved mutation. The call travels with `arguments` exactly
    // as the agent gave them, which its digest covers, so that the application checks and shows
    // for approval the very request the agent made. Throws MCPAppBridgeClientError (`appBusy`
    // when the application is too busy to answer in time) or the exchange's failure.
    ZolvatMCPJSONValue callTool(const ZolvatMCPValidatedToolCall& call, const ZolvatMCPJSONValue::Object& arguments);
    // Has the connection of the next exchange opened and proven, unless one is prepared and fresh;
    // returns at once. A failure leaves none prepared: the next exchange connects for itself and
    // meets the failure. An exchange waits for a connection being prepared.
    void prepareNextConnection();

    // How long a prepared connection is used: well inside the application's wait for a request
    // (the bridge clock's window), so that it never closes the connection while the request is
    // on its way.
    static constexpr Seconds preparedConnectionLifetime{2.0};
    // An application that used no processor time for the bridge's bound on a read while a request
    // waited for its answer is taken for one that does not answer.
    static constexpr std::chrono::seconds exchangeTimeLimit = bridgeDescriptorTimeLimit;

    const UUID& clientInstanceID() const { return clientInstanceID_; }
    const std::filesystem::path& applicationExecutable() const { return applicationExecutable_; }
    const std::filesystem::path& socketURL() const { return socketURL_; }

private:
    struct PreparedConnection {
        Files::FileDescriptor descriptor;
        // When it was asked for: the clock is read on the caller's thread only.
        Date requestedAt;
    };
    struct Preparation;

    ZolvatMCPBridgeResult send(const ZolvatMCPBridgeOperation& operation);
    Files::FileDescriptor openProvenConnection() const;
    // The prepared connection when it is fresh; else a new one.
    Files::FileDescriptor takeConnection();
    void runPreparations();
    // Young enough, and not closed by the application.
    bool isFresh(const PreparedConnection& prepared) const;
    // The response to the request just written, waited for as long as the application admits a
    // request, while it goes on working.
    ZolvatMCPBridgeResponse awaitResponse(int connection) const;
    void setApprovalID(const std::string& digest, std::optional<UUID> approvalID);

    UUID clientInstanceID_;
    std::filesystem::path applicationExecutable_;
    std::filesystem::path socketURL_;
    std::optional<UUID> serverInstanceID_;
    std::map<std::string, UUID> approvalIDsByDigest_;
    std::mutex lock_;
    std::unique_ptr<Preparation> preparation_;
    const platform::CodeIdentityService& codeIdentity_;
    const Clock& clock_;
};

}  // namespace zolvat
