#include "tools/mcp/MCPAppBridgeClient.hpp"

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <system_error>
#include <thread>
#include <utility>

#include "base/Files.hpp"
#include "core/helper/PrivilegedExecutableLayout.hpp"
#include "core/mcp/ZolvatMCPBridgeAdmission.hpp"
#include "core/mcp/ZolvatMCPBridgeRequestFactory.hpp"
#include "core/mcp/ZolvatMCPBridgeResponseValidator.hpp"
#include "core/mcp/ZolvatMCPUnixConnector.hpp"
#include "core/mcp/ZolvatMCPUnixPeerAuthenticator.hpp"
#include "core/mcp/ZolvatMCPUnixSocketConnection.hpp"
#include "core/mcp/ZolvatMCPUnixSocketEndpoint.hpp"
#include "core/mcp/ZolvatMCPUnixSocketLocation.hpp"
#include "platform/ProcessStatus.hpp"

namespace zolvat {

namespace {

using Case = MCPAppBridgeClientError::Case;
using Result = ZolvatMCPBridgeResult;

// The application never writes first: something to read, or a hang-up, means that it has closed
// the connection (its wait for the request ran out, or it quit).
bool closedByPeer(int descriptor) {
    pollfd entry{descriptor, POLLIN | POLLRDHUP, 0};
    return ::poll(&entry, 1, 0) != 0;
}

std::optional<Case> refusalForLoad(const Result& result) {
    const auto* refused = std::get_if<Result::Refused>(&result.value);
    if (!refused) return std::nullopt;
    if (refused->refusal == ZolvatMCPBridgeRefusal::callLimitReached) return Case::callLimitReached;
    if (refused->refusal == ZolvatMCPBridgeRefusal::busy) return Case::agentShareExceeded;
    return std::nullopt;
}

// A mutation refused for the application's state, which an approval would not change.
std::optional<Case> refusalForState(const Result& result) {
    const auto* refused = std::get_if<Result::Refused>(&result.value);
    if (!refused) return std::nullopt;
    switch (refused->refusal) {
        case ZolvatMCPBridgeRefusal::missionAlreadyRunning: return Case::missionAlreadyRunning;
        case ZolvatMCPBridgeRefusal::noActiveMission: return Case::noActiveMission;
        case ZolvatMCPBridgeRefusal::anotherRequestPending: return Case::anotherRequestPending;
        default: return std::nullopt;
    }
}

// Whether something arrived (or the peer hung up) before the deadline.
bool readableBefore(int descriptor, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd entry{descriptor, POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (ready < 0 && errno == EINTR) continue;
        return ready != 0;
    }
}

}  // namespace

// The preparing thread and what it hands over, under its own lock: an exchange holds the client's
// lock for its whole length, and must not hold up the preparation of the next.
struct MCPAppBridgeClient::Preparation {
    std::mutex lock;
    std::condition_variable changed;
    // Asked for, and not yet taken up by the thread.
    std::optional<Date> requestedAt;
    bool running = false;
    bool stopping = false;
    std::optional<PreparedConnection> connection;
    std::thread thread;
};

std::optional<std::filesystem::path> MCPAppBridgeClient::applicationExecutableBeside(
    const std::filesystem::path& toolExecutable) {
    try {
        return PrivilegedExecutableLayout::containingApplicationExecutable(applicationExecutableName, toolExecutable,
                                                                           toolExecutableName);
    } catch (const PrivilegedExecutableLayoutError&) {
        return std::nullopt;
    }
}

std::unique_ptr<MCPAppBridgeClient> MCPAppBridgeClient::make(
    const std::filesystem::path& toolExecutable, const std::optional<std::filesystem::path>& applicationSupport,
    const platform::CodeIdentityService& codeIdentity, const Clock& clock) {
    std::optional<std::filesystem::path> application = applicationExecutableBeside(toolExecutable);
    if (!application || !applicationSupport) return nullptr;
    return std::make_unique<MCPAppBridgeClient>(*application, ZolvatMCPUnixSocketLocation::socketURL(*applicationSupport),
                                                codeIdentity, clock);
}

MCPAppBridgeClient::MCPAppBridgeClient(std::filesystem::path applicationExecutable, std::filesystem::path socketURL,
                                       const platform::CodeIdentityService& codeIdentity, const Clock& clock)
    : clientInstanceID_(UUID::random()),
      applicationExecutable_(std::move(applicationExecutable)),
      socketURL_(std::move(socketURL)),
      preparation_(std::make_unique<Preparation>()),
      codeIdentity_(codeIdentity),
      clock_(clock) {}

MCPAppBridgeClient::~MCPAppBridgeClient() {
    {
        std::lock_guard guard(preparation_->lock);
        preparation_->stopping = true;
    }
    preparation_->changed.notify_all();
    if (preparation_->thread.joinable()) preparation_->thread.join();
}

void MCPAppBridgeClient::checkHealth() {
    std::lock_guard guard(lock_);
    const Result result = send(ZolvatMCPBridgeOperation{ZolvatMCPBridgeOperation::Health{}});
    if (result == Result{Result::Healthy{}}) return;
    if (auto load = refusalForLoad(result)) throw MCPAppBridgeClientError(*load);
    throw MCPAppBridgeClientError(Case::invalidResponse);
}

ZolvatMCPJSONValue MCPAppBridgeClient::callTool(const ZolvatMCPValidatedToolCall& call,
                                                const ZolvatMCPJSONValue::Object& arguments) {
    std::lock_guard guard(lock_);
    bool isRead = isReadTool(call.tool);
    ZolvatMCPBridgeOperation operation;
    if (isRead) {
        operation.value = ZolvatMCPBridgeOperation::ReadTool{call.tool, arguments, call.requestSHA256};
    } else {
        auto remembered = approvalIDsByDigest_.find(call.requestSHA256);
        std::optional<UUID> approvalID;
        if (remembered != approvalIDsByDigest_.end()) approvalID = remembered->second;
        operation.value =
            ZolvatMCPBridgeOperation::MutationTool{call.tool, arguments, call.requestSHA256, approvalID};
    }

    Result result = send(operation);

    if (const auto* read = std::get_if<Result::ReadResult>(&result.value)) {
        setApprovalID(call.requestSHA256, std::nullopt);
        return read->payload;
    }
    if (const auto* mutation = std::get_if<Result::MutationResult>(&result.value)) {
        setApprovalID(call.requestSHA256, std::nullopt);
        return mutation->payload;
    }
    if (const auto* challenge = std::get_if<Result::MutationApprovalRequired>(&result.value)) {
        if (challenge->receipt.tool != call.tool || challenge->receipt.requestSHA256 != call.requestSHA256) {
            throw MCPAppBridgeClientError(Case::invalidResponse);
        }
        // Only the latest challenge is remembered.
        approvalIDsByDigest_.clear();
        setApprovalID(call.requestSHA256, challenge->receipt.id);
        throw MCPAppBridgeClientError(Case::approvalRequired);
    }
    // A call refused for load never reached the controller: like a failed exchange, it leaves the
    // approval memory as it was.
    if (auto load = refusalForLoad(result)) throw MCPAppBridgeClientError(*load);
    // Nor does a refusal for state spend the approval that the agent holds.
    if (auto state = refusalForState(result)) throw MCPAppBridgeClientError(*state);
    // Refused, or healthy in answer to a call.
    if (!isRead) setApprovalID(call.requestSHA256, std::nullopt);
    throw MCPAppBridgeClientError(Case::appUnavailable);
}

void MCPAppBridgeClient::prepareNextConnection() {
    std::lock_guard guard(preparation_->lock);
    if (preparation_->running || preparation_->requestedAt) return;
    if (preparation_->connection && isFresh(*preparation_->connection)) return;
    preparation_->connection.reset();
    preparation_->requestedAt = clock_.now();
    if (!preparation_->thread.joinable()) {
        try {
            preparation_->thread = std::thread([this] { runPreparations(); });
        } catch (const std::system_error&) {
            // No thread to be had: each exchange connects for itself.
            preparation_->requestedAt.reset();
            return;
        }
    }
    preparation_->changed.notify_all();
}

void MCPAppBridgeClient::runPreparations() {
    std::unique_lock lock(preparation_->lock);
    for (;;) {
        preparation_->changed.wait(lock, [&] { return preparation_->requestedAt || preparation_->stopping; });
        if (preparation_->stopping) return;
        const Date requestedAt = *std::exchange(preparation_->requestedAt, std::nullopt);
        preparation_->running = true;
        lock.unlock();
        std::optional<PreparedConnection> made;
        try {
            made = PreparedConnection{openProvenConnection(), requestedAt};
        } catch (const std::exception&) {
            // The exchange that needs a connection meets the failure itself.
        }
        lock.lock();
        preparation_->connection = std::move(made);
        preparation_->running = false;
        preparation_->changed.notify_all();
    }
}

bool MCPAppBridgeClient::isFresh(const PreparedConnection& prepared) const {
    // A clock set back makes the age negative: the connection's true age is unknown.
    const Seconds age{clock_.now().timeIntervalSince(prepared.requestedAt)};
    return age >= Seconds{0} && age < preparedConnectionLifetime && !closedByPeer(prepared.descriptor.get());
}

Files::FileDescriptor MCPAppBridgeClient::openProvenConnection() const {
    Files::FileDescriptor connection;
    try {
        connection = Files::FileDescriptor(ZolvatMCPUnixConnector::connect(socketURL_));
    } catch (const ZolvatMCPUnixSocketEndpointError& error) {
        // The application's listen queue stayed full for the whole send time-out.
        if (error.errorNumber() == EAGAIN) throw MCPAppBridgeClientError(Case::appBusy);
        throw;
    }
    ZolvatMCPUnixPeerAuthenticator(codeIdentity_).authenticate(connection.get(), applicationExecutable_,
                                                               applicationSigningIdentifier);
    return connection;
}

Files::FileDescriptor MCPAppBridgeClient::takeConnection() {
    std::optional<PreparedConnection> prepared;
    {
        // A connection on its way is nearly there: quicker to wait for than another one.
        std::unique_lock lock(preparation_->lock);
        preparation_->changed.wait(lock, [&] { return !preparation_->requestedAt && !preparation_->running; });
        prepared = std::exchange(preparation_->connection, std::nullopt);
    }
    if (prepared && isFresh(*prepared)) return std::move(prepared->descriptor);
    return openProvenConnection();
}

ZolvatMCPBridgeResult MCPAppBridgeClient::send(const ZolvatMCPBridgeOperation& operation) {
    Files::FileDescriptor connection = takeConnection();
    // Stamped once the peer is proven: hashing the application can take a while on a busy machine,
    // and the application refuses requests issued too long ago.
    ZolvatMCPBridgeRequest request = ZolvatMCPBridgeRequestFactory::makeRequest(clientInstanceID_, clock_.now(), operation);
    ZolvatMCPUnixSocketConnection::writeRequest(request, connection.get());
    ZolvatMCPBridgeResponse response = awaitResponse(connection.get());
    UUID expectedServer = serverInstanceID_.value_or(response.serverInstanceID);
    std::int64_t now = ZolvatMCPBridgeProtocol::milliseconds(clock_.now());
    Result result = ZolvatMCPBridgeResponseValidator::validate(response, request, expectedServer, now);
    if (!serverInstanceID_) serverInstanceID_ = response.serverInstanceID;
    return result;
}

ZolvatMCPBridgeResponse MCPAppBridgeClient::awaitResponse(int connection) const {
    using std::chrono::steady_clock;
    // The application admits a request within its window of issue, so the answer is waited for as
    // long: in a burst of agents the request may wait that long for its turn. Past it the request
    // is stale, and the agent is told that the application is busy. But an application that did
    // nothing for a whole exchange time-out while the request waited (stopped, or hung) is not
    // answering at all.
    const auto answerDeadline = steady_clock::now() + std::chrono::milliseconds(ZolvatMCPBridgeClock::windowMilliseconds);
    // The application's state is read only once an answer is late: an answer in time, as nearly
    // all are, costs no look at /proc. A stopped application is told at the first late look, one
    // that runs no code at the next.
    std::optional<std::int32_t> applicationPID;
    std::optional<platform::ProcessStatus> application;
    for (;;) {
        const auto sliceEnd = std::min(steady_clock::now() + exchangeTimeLimit, answerDeadline);
        if (readableBefore(connection, sliceEnd)) break;
        if (steady_clock::now() >= answerDeadline) throw MCPAppBridgeClientError(Case::appBusy);
        if (!applicationPID) {
            try {
                applicationPID = codeIdentity_.peerAuditToken(connection).pid;
            } catch (const std::exception&) {
                // Not to be watched: its answer is waited for as long as it is admitted.
                applicationPID = 0;
            }
        }
        if (*applicationPID == 0) continue;
        const std::optional<platform::ProcessStatus> now = platform::processStatus(*applicationPID);
        if (!now || now->isHalted() || (application && now->processorTicks == application->processorTicks)) {
            throw MCPAppBridgeClientError(Case::appNotAnswering);
        }
        application = now;
    }
    try {
        return ZolvatMCPUnixSocketConnection::readResponse(connection, answerDeadline);
    } catch (const ZolvatMCPUnixSocketConnectionError& error) {
        if (error.kind() == ZolvatMCPUnixSocketConnectionError::Case::readFailed &&
            steady_clock::now() >= answerDeadline) {
            throw MCPAppBridgeClientError(Case::appBusy);
        }
        throw;
    }
}

void MCPAppBridgeClient::setApprovalID(const std::string& digest, std::optional<UUID> approvalID) {
    if (approvalID) {
        approvalIDsByDigest_[digest] = *approvalID;
    } else {
        approvalIDsByDigest_.erase(digest);
    }
}

}  // namespace zolvat
