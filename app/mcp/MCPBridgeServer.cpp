#include "app/mcp/MCPBridgeServer.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "app/mcp/MCPBridgeAnswerSender.hpp"
#include "app/mcp/MCPBridgeRequestWaitingRoom.hpp"
#include "base/Clock.hpp"
#include "base/Files.hpp"
#include "base/MainLoop.hpp"
#include "base/StandardLocations.hpp"
#include "core/mcp/ZolvatMCPUnixListener.hpp"
#include "core/mcp/ZolvatMCPUnixPeerAuthenticator.hpp"
#include "core/mcp/ZolvatMCPUnixSocketConnection.hpp"
#include "core/mcp/ZolvatMCPUnixSocketLocation.hpp"
#include "platform/CodeIdentityService.hpp"
#include "platform/ProcessStatus.hpp"

namespace zolvat {

namespace {

using ServerAdmitted = ZolvatMCPBridgeAdmittedOperation;

ZolvatMCPBridgeResult::Refused serverRefusal(ZolvatMCPBridgeRefusal refusal) {
    return ZolvatMCPBridgeResult::Refused{refusal};
}

// Who a client's requests are charged to when no agent could be told: the client alone.
std::string chargedAgent(const ZolvatMCPBridgeRequest& request, const std::string& agent) {
    return agent.empty() ? "client " + request.clientInstanceID.uuidString() : agent;
}

// The agent behind a connection: the process that started the peer, past any wrapper started for
// the session, named with its start time so that a reused process number is another agent. Empty
// when it cannot be told.
std::string agentOf(const platform::CodeIdentityService& codeIdentity, int descriptor) {
    try {
        const std::optional<platform::ProcessIdentity> agent =
            platform::launchingAncestor(codeIdentity.peerAuditToken(descriptor).pid);
        if (!agent) return {};
        return "agent " + std::to_string(agent->pid) + "@" + std::to_string(agent->startTime);
    } catch (const std::exception&) {
        return {};
    }
}

// Whether the peer has begun to send its request. A tool's connection opened ahead of its call
// brings its request only when the agent calls: until then it waits without a thread.
bool requestHasArrived(int descriptor) {
    pollfd entry{descriptor, POLLIN, 0};
    return ::poll(&entry, 1, 0) != 0;
}

ZolvatMCPBridgeResponse responseTo(const ZolvatMCPBridgeRequest& request, const UUID& serverInstanceID,
                                   Date respondedAt, ZolvatMCPBridgeResult result) {
    ZolvatMCPBridgeResponse response;
    response.requestID = request.requestID;
    response.clientInstanceID = request.clientInstanceID;
    response.nonce = request.nonce;
    response.serverInstanceID = serverInstanceID;
    response.respondedAtMilliseconds = ZolvatMCPBridgeProtocol::milliseconds(respondedAt);
    response.result = std::move(result);
    return response;
}

}  // namespace

MCPBridgeHealthResponder::AdmissionResult MCPBridgeHealthResponder::admit(const ZolvatMCPBridgeRequest& request,
                                                                          const std::string& agent, Date now) {
    const std::int64_t nowMilliseconds = ZolvatMCPBridgeProtocol::milliseconds(now);
    std::lock_guard lock(lock_);
    if (auto refusal = refusalBeforeAdmission(request, agent, nowMilliseconds)) return {serverRefusal(*refusal)};
    auto [entry, added] = clients_.try_emplace(request.clientInstanceID);
    ClientMemory& client = entry->second;
    if (added) client.agent = chargedAgent(request, agent);
    client.lastAdmittedMilliseconds = std::max(client.lastAdmittedMilliseconds, nowMilliseconds);
    try {
        // The server knows no client in advance, so the request names its own instance.
        ServerAdmitted operation = client.admission.admit(request, request.clientInstanceID, nowMilliseconds);
        if (auto* read = std::get_if<ServerAdmitted::Read>(&operation.value)) return {*read};
        if (auto* mutation = std::get_if<ServerAdmitted::Mutation>(&operation.value)) return {*mutation};
        return {ServerAdmitted::Health{}};
    } catch (const ZolvatMCPBridgeAdmissionError& error) {
        // Why a request was refused stays on this side of the socket, but for its load.
        if (error.kind() == ZolvatMCPBridgeAdmissionError::Case::requestLimitExceeded) {
            return {serverRefusal(ZolvatMCPBridgeRefusal::callLimitReached)};
        }
        return {serverRefusal(ZolvatMCPBridgeRefusal::invalidRequest)};
    } catch (const std::exception&) {
        return {serverRefusal(ZolvatMCPBridgeRefusal::invalidRequest)};
    }
}

bool MCPBridgeHealthResponder::knowsAgentOf(const UUID& clientInstanceID) {
    std::lock_guard lock(lock_);
    return clients_.contains(clientInstanceID);
}

std::optional<ZolvatMCPBridgeRefusal> MCPBridgeHealthResponder::refusalBeforeAdmission(
    const ZolvatMCPBridgeRequest& request, const std::string& agent, std::int64_t nowMilliseconds) {
    auto known = clients_.find(request.clientInstanceID);
    const std::string charged = known != clients_.end() ? known->second.agent : chargedAgent(request, agent);
    std::size_t remembered = 0;
    std::unordered_map<std::string_view, std::size_t> rememberedByAgent;
    for (auto client = clients_.begin(); client != clients_.end();) {
        if (nowMilliseconds - client->second.lastAdmittedMilliseconds > ZolvatMCPBridgeClock::windowMilliseconds) {
            client = clients_.erase(client);
            continue;
        }
        ZolvatMCPBridgeAdmission& admission = client->second.admission;
        admission.forgetExpired(nowMilliseconds);
        if (client->first != request.clientInstanceID &&
            (admission.requestIDs.contains(request.requestID) || admission.nonces.contains(request.nonce))) {
            return ZolvatMCPBridgeRefusal::invalidRequest;
        }
        if (!admission.requestIDs.empty()) {
            remembered += admission.requestIDs.size();
            rememberedByAgent[client->second.agent] += admission.requestIDs.size();
        }
        ++client;
    }
    if (remembered < maximumRememberedRequests) return std::nullopt;
    const auto held = rememberedByAgent.find(charged);
    const std::size_t agents = rememberedByAgent.size() + (held == rememberedByAgent.end() ? 1 : 0);
    const std::size_t share = std::max(maximumRememberedRequests / agents, agentRequestFloor);
    const auto heaviest = std::ranges::max_element(
        rememberedByAgent, [](const auto& one, const auto& other) { return one.second < other.second; });
    if (held != rememberedByAgent.end() && held->second >= share && held->second == heaviest->second) {
        return ZolvatMCPBridgeRefusal::busy;
    }
    // However many agents hold requests, the light one is answered: the agent holding the most
    // gives way instead.
    if (remembered >= 2 * maximumRememberedRequests) forgetOldestRequestOf(std::string(heaviest->first));
    return std::nullopt;
}

void MCPBridgeHealthResponder::forgetOldestRequestOf(const std::string& agent) {
    ZolvatMCPBridgeAdmission* oldest = nullptr;
    for (auto& [clientInstanceID, client] : clients_) {
        if (client.agent != agent || client.admission.requestIDs.empty()) continue;
        if (!oldest || client.admission.oldestAdmissionMilliseconds() < oldest->oldestAdmissionMilliseconds()) {
            oldest = &client.admission;
        }
    }
    if (oldest) oldest->forgetOldest();
}

// A connection in service: closing it makes room for the next one.
class MCPBridgeServer::ServedConnection {
public:
    ServedConnection(int descriptor, std::shared_ptr<AcceptTask> task);
    ServedConnection(ServedConnection&&) noexcept = default;
    ServedConnection& operator=(ServedConnection&&) = delete;
    ~ServedConnection();

    int descriptor() const { return descriptor_.get(); }
    // The descriptor, which no longer counts as in service.
    Files::FileDescriptor leaveService() &&;

private:
    Files::FileDescriptor descriptor_;
    std::shared_ptr<AcceptTask> task_;
};

// One run of the server. Two of its threads wait in accept at once, so that the kernel hands each
// connection to one of them while the other goes on waiting: a caller waits for no thread to be
// made or woken before its connection is examined. The thread that accepted a connection checks the
// peer and reads the request itself; an admitted call then goes to the main thread together with
// the connection, and the main thread answers and closes it, so that no connection thread waits for
// it. Stopping gives up (and answers) the calls that the main thread has not begun.
struct MCPBridgeServer::AcceptTask {
    // Threads kept waiting in accept while nothing else needs them.
    static constexpr std::size_t threadsWaitingInAccept = 2;

    struct ProviderCall {
        enum class State { queued, running, finished, abandoned };
        State state = State::queued;
        ZolvatMCPBridgeRequest request;
        std::optional<ServedConnection> connection;
    };

    std::mutex mutex;
    // Signalled when a thread, a connection or a call ends.
    std::condition_variable changed;
    bool cancelled = false;
    std::size_t threadsAccepting = 0;
    // Threads that would accept but wait for a connection in service to end.
    std::size_t threadsWaitingForRoom = 0;
    // Connections being served by a thread or answered by the main thread.
    std::size_t connectionsInService = 0;
    std::size_t threadsAlive = 0;
    // Handed to the main thread and not yet finished there.
    std::vector<std::shared_ptr<ProviderCall>> calls;
    // Each connection in service, whose reading stopping cuts short: a request still to come ends
    // at once, while one already arrived is still read and answered.
    std::unordered_set<int> cutOnStop;
    // Where a proven connection whose request has not arrived waits without a thread of its own.
    std::unique_ptr<MCPBridgeRequestWaitingRoom> waitingRoom;
    // Where the rest of an answer that its socket did not take at once goes out, out of service.
    std::unique_ptr<MCPBridgeAnswerSender> answerSender;
};

MCPBridgeServer::ServedConnection::ServedConnection(int descriptor, std::shared_ptr<AcceptTask> task)
    : descriptor_(descriptor), task_(std::move(task)) {
    std::lock_guard lock(task_->mutex);
    task_->cutOnStop.insert(descriptor);
    if (task_->cancelled) ::shutdown(descriptor, SHUT_RD);
}

// Out of the stop's reach before it is closed, so that its number, once reused, is not cut.
MCPBridgeServer::ServedConnection::~ServedConnection() { Files::FileDescriptor closing = std::move(*this).leaveService(); }

Files::FileDescriptor MCPBridgeServer::ServedConnection::leaveService() && {
    std::shared_ptr<AcceptTask> task = std::move(task_);
    if (task) {
        {
            std::lock_guard lock(task->mutex);
            task->cutOnStop.erase(descriptor());
            --task->connectionsInService;
        }
        task->changed.notify_all();
    }
    return std::move(descriptor_);
}

std::filesystem::path MCPBridgeServer::embeddedToolExecutable(const std::filesystem::path& mainBundle) {
    return mainBundle / "Contents" / "Resources" / "zolvat-mcp";
}

MCPBridgeServer::MCPBridgeServer(MCPBridgeToolProvider toolProvider, MCPBridgeServerEnvironment environment)
    : toolProvider_(std::make_shared<const MCPBridgeToolProvider>(std::move(toolProvider))),
      environment_(std::move(environment)) {}

MCPBridgeServer::~MCPBridgeServer() { stop(); }

bool MCPBridgeServer::start() {
    std::lock_guard lock(lock_);
    if (listener_) return true;

    std::optional<std::filesystem::path> anchor = environment_.applicationSupportDirectory;
    if (!anchor) anchor = applicationSupportDirectory();
    if (!anchor) {
        startFailure_ = "no Application Support folder";
        return false;
    }

    std::shared_ptr<ZolvatMCPUnixListener> listener;
    try {
        ZolvatMCPUnixSocketLocation location{*anchor, ::geteuid(), ::getegid()};
        listener = std::make_shared<ZolvatMCPUnixListener>(location.prepareSocketURL());
    } catch (const std::exception& error) {
        // Another running instance (endpointAlreadyActive) lands here too.
        startFailure_ = ZolvatMCPUnixSocketLocation::describePreparationFailure(error);
        return false;
    }

    auto task = std::make_shared<AcceptTask>();
    task->threadsAlive = 1;
    try {
        task->answerSender = std::make_unique<MCPBridgeAnswerSender>();
        task->waitingRoom = std::make_unique<MCPBridgeRequestWaitingRoom>(
            [this, weakTask = std::weak_ptr<AcceptTask>(task)](Files::FileDescriptor connection,
                                                               ZolvatMCPBridgeRequest request) {
                // stop() closes the room before the run ends, so the task is still there.
                std::shared_ptr<AcceptTask> task = weakTask.lock();
                {
                    std::lock_guard lock(task->mutex);
                    ++task->connectionsInService;
                }
                answer(ServedConnection(connection.release(), task), std::move(request), task);
            });
        std::thread([this, listener, task]() mutable {
            // The tool's signature is verified once for its file on disk and then kept, but the
            // first check hashes all of the tool: done now, rather than while a caller waits for
            // its answer.
            try {
                (void)environment_.codeIdentity.staticCodeSigningInformation(environment_.expectedToolExecutable);
            } catch (const std::exception&) {
                // Each caller's own check meets the failure.
            }
            serveConnections(std::move(listener), std::move(task));
        }).detach();
    } catch (const std::system_error&) {
        return false;
    }
    listener_ = listener;
    task_ = task;
    startFailure_.clear();
    return true;
}

std::string MCPBridgeServer::startFailure() const {
    std::lock_guard lock(lock_);
    return startFailure_;
}

void MCPBridgeServer::stop() {
    using Call = AcceptTask::ProviderCall;
    std::shared_ptr<ZolvatMCPUnixListener> listener;
    std::shared_ptr<AcceptTask> task;
    {
        std::lock_guard lock(lock_);
        listener = std::move(listener_);
        task = std::move(task_);
    }
    if (!task) return;
    // No connection in service waits for its peer any more, and those waiting for a request that
    // has not come are closed: an agent's tool keeps one open ahead of its next call, and its agent
    // may think for minutes. What has arrived is still answered.
    {
        std::lock_guard lock(task->mutex);
        task->cancelled = true;
        for (int descriptor : task->cutOnStop) ::shutdown(descriptor, SHUT_RD);
    }
    task->changed.notify_all();
    // Closing wakes every blocked accept.
    if (listener) listener->close();
    task->waitingRoom->close();
    task->answerSender->close();

    // Once every thread has ended no call is handed over any more; those the main thread has not
    // begun are given up, because the main thread may be the one stopping the server.
    {
        std::unique_lock lock(task->mutex);
        task->changed.wait(lock, [&] { return task->threadsAlive == 0; });
    }
    std::vector<std::shared_ptr<Call>> abandoned;
    {
        std::unique_lock lock(task->mutex);
        std::erase_if(task->calls, [&](const std::shared_ptr<Call>& call) {
            if (call->state != Call::State::queued) return false;
            call->state = Call::State::abandoned;
            abandoned.push_back(call);
            return true;
        });
    }
    for (const auto& call : abandoned) {
        try {
            ZolvatMCPUnixSocketConnection::writeResponse(
                responseTo(call->request, responder_.serverInstanceID(), environment_.clock.now(),
                           ZolvatMCPBridgeResult{serverRefusal(ZolvatMCPBridgeRefusal::unavailable)}),
                call->connection->descriptor());
        } catch (const std::exception&) {
            // The caller has gone or stopped reading; its own time-out tells it so.
        }
        call->connection.reset();
    }
    // A call the main thread has begun is waited for, with the rest of its answer.
    std::unique_lock lock(task->mutex);
    task->changed.wait(lock, [&] { return task->calls.empty() && task->threadsAlive == 0; });
}

void MCPBridgeServer::serveConnections(std::shared_ptr<ZolvatMCPUnixListener> listener,
                                       std::shared_ptr<AcceptTask> task) {
    std::unique_lock lock(task->mutex);
    for (;;) {
        // Room for one more connection; the next caller waits in the listen queue meanwhile.
        ++task->threadsWaitingForRoom;
        task->changed.wait(lock, [&] {
            return task->cancelled ||
                   task->connectionsInService + task->threadsAccepting < maximumConnectionsInService;
        });
        --task->threadsWaitingForRoom;
        if (task->cancelled) break;

        ++task->threadsAccepting;
        lock.unlock();
        int descriptor = -1;
        try {
            descriptor = listener->accept();
        } catch (const std::exception&) {
        }
        const auto requestDeadline = std::chrono::steady_clock::now() + requestTimeLimit;
        lock.lock();
        --task->threadsAccepting;
        if (descriptor < 0) {
            // Failed, or the listener was closed: retried at once while running.
            if (task->cancelled) break;
            continue;
        }
        ++task->connectionsInService;
        // Another thread takes this one's place in accept when none is left there or on its way.
        const bool makeThread = task->threadsAccepting == 0 && task->threadsWaitingForRoom == 0 &&
                                task->connectionsInService < maximumConnectionsInService;
        if (makeThread) ++task->threadsAlive;
        lock.unlock();
        if (makeThread) {
            try {
                std::thread([this, listener, task]() mutable {
                    serveConnections(std::move(listener), std::move(task));
                }).detach();
            } catch (const std::system_error&) {
                // No thread to be had: this one accepts again once it has served.
                std::lock_guard undo(task->mutex);
                --task->threadsAlive;
            }
        }

        // stop() waits for every thread, so they may use the server.
        handleConnection(ServedConnection(descriptor, task), requestDeadline, task);

        lock.lock();
        // Enough threads wait in accept, or for room to accept, without this one: the threads that
        // handed their calls to the main thread do not pile up waiting for those calls to end.
        if (task->threadsAccepting + task->threadsWaitingForRoom >= AcceptTask::threadsWaitingInAccept) break;
    }
    // Released before stop() can return, so that nothing of this run outlives it.
    lock.unlock();
    listener.reset();
    lock.lock();
    --task->threadsAlive;
    lock.unlock();
    task->changed.notify_all();
}

void MCPBridgeServer::handleConnection(ServedConnection connection,
                                       std::chrono::steady_clock::time_point requestDeadline,
                                       const std::shared_ptr<AcceptTask>& task) {
    const int descriptor = connection.descriptor();

    // Nothing is read from, let alone written to, a peer that is not our own embedded tool.
    try {
        ZolvatMCPUnixPeerAuthenticator(environment_.codeIdentity)
            .authenticate(descriptor, environment_.expectedToolExecutable, toolSigningIdentifier);
    } catch (const std::exception&) {
        return;
    }

    if (!requestHasArrived(descriptor)) {
        task->waitingRoom->enter(std::move(connection).leaveService(), requestDeadline);
        return;
    }
    ZolvatMCPBridgeRequest request;
    try {
        request = ZolvatMCPUnixSocketConnection::readRequest(descriptor, requestDeadline);
    } catch (const std::exception&) {
        return;
    }
    answer(std::move(connection), std::move(request), task);
}

void MCPBridgeServer::answer(ServedConnection connection, ZolvatMCPBridgeRequest request,
                             const std::shared_ptr<AcceptTask>& task) {
    const int descriptor = connection.descriptor();
    const Date admittedAt = environment_.clock.now();
    const std::string agent =
        responder_.knowsAgentOf(request.clientInstanceID) ? std::string() : agentOf(environment_.codeIdentity, descriptor);
    const MCPBridgeHealthResponder::AdmissionResult admission = responder_.admit(request, agent, admittedAt);

    if (auto* read = std::get_if<ServerAdmitted::Read>(&admission.value)) {
        answerOnMainThread(ServerAdmitted{*read}, std::move(request), std::move(connection), task);
        return;
    }
    if (auto* mutation = std::get_if<ServerAdmitted::Mutation>(&admission.value)) {
        answerOnMainThread(ServerAdmitted{*mutation}, std::move(request), std::move(connection), task);
        return;
    }
    // Health is the server's own answer; the controller is not asked.
    ZolvatMCPBridgeResult result{ZolvatMCPBridgeResult::Healthy{}};
    if (const auto* refused = std::get_if<ZolvatMCPBridgeResult::Refused>(&admission.value)) result = {*refused};
    try {
        ZolvatMCPUnixSocketConnection::writeResponse(
            responseTo(request, responder_.serverInstanceID(), admittedAt, std::move(result)), descriptor);
    } catch (const std::exception&) {
        // The caller has gone or stopped reading; its own time-out tells it so.
    }
}

void MCPBridgeServer::answerOnMainThread(ZolvatMCPBridgeAdmittedOperation operation, ZolvatMCPBridgeRequest request,
                                         ServedConnection connection, const std::shared_ptr<AcceptTask>& task) {
    using Call = AcceptTask::ProviderCall;
    auto call = std::make_shared<Call>();
    call->request = std::move(request);
    call->connection.emplace(std::move(connection));
    {
        std::lock_guard lock(task->mutex);
        task->calls.push_back(call);
    }
    // The clock is used only once the call runs, and stop() waits for a running call, so the
    // server outlives it.
    environment_.mainLoop.post([task, call, provider = toolProvider_, operation = std::move(operation),
                                serverInstanceID = responder_.serverInstanceID(), clock = &environment_.clock] {
        {
            std::lock_guard lock(task->mutex);
            if (call->state != Call::State::queued) return;
            call->state = Call::State::running;
        }
        ZolvatMCPBridgeResult result = (*provider)(operation);
        Bytes frame;
        std::size_t sent = 0;
        try {
            frame = ZolvatMCPUnixSocketConnection::responseFrame(
                responseTo(call->request, serverInstanceID, clock->now(), std::move(result)));
            // Never blocks the main thread: what the socket does not take now is left to the
            // server's answer sender.
            ssize_t count =
                ::send(call->connection->descriptor(), frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (count > 0) sent = static_cast<std::size_t>(count);
        } catch (const std::exception&) {
            // A response that cannot be encoded is not sent; the caller's time-out tells it so.
            frame.clear();
        }
        std::optional<ServedConnection> connection = std::move(call->connection);
        call->connection.reset();
        if (sent < frame.size()) task->answerSender->send(std::move(*connection).leaveService(), std::move(frame), sent);
        connection.reset();
        {
            std::lock_guard lock(task->mutex);
            call->state = Call::State::finished;
            std::erase(task->calls, call);
        }
        task->changed.notify_all();
    });
}

}  // namespace zolvat
