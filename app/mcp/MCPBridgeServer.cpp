#include "app/mcp/MCPBridgeServer.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <exception>
#include <system_error>
#include <thread>

#include "base/Clock.hpp"
#include "base/Files.hpp"
#include "base/MainLoop.hpp"
#include "base/StandardLocations.hpp"
#include "core/mcp/ZolvatMCPUnixListener.hpp"
#include "core/mcp/ZolvatMCPUnixPeerAuthenticator.hpp"
#include "core/mcp/ZolvatMCPUnixSocketConnection.hpp"
#include "core/mcp/ZolvatMCPUnixSocketLocation.hpp"

namespace zolvat {

namespace {

using Admitted = ZolvatMCPBridgeAdmittedOperation;

ZolvatMCPBridgeResult refused(ZolvatMCPBridgeRefusal refusal) {
    return ZolvatMCPBridgeResult{ZolvatMCPBridgeResult::Refused{refusal}};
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
                                                                          Date now) {
    const std::int64_t nowMilliseconds = ZolvatMCPBridgeProtocol::milliseconds(now);
    std::lock_guard lock(lock_);
    try {
        // The server knows no client in advance, so the request names its own instance.
        Admitted operation = admission_.admit(request, request.clientInstanceID, nowMilliseconds);
        if (auto* read = std::get_if<Admitted::Read>(&operation.value)) return {*read};
        if (auto* mutation = std::get_if<Admitted::Mutation>(&operation.value)) return {*mutation};
        return {Admitted::Health{}};
    } catch (const std::exception&) {
        // Why a request was refused stays on this side of the socket.
        return {Invalid{}};
    }
}

// One run of the server. Its threads take turns at accepting: the thread that accepts a connection
// serves it itself and hands the turn to an idle thread (or a new one), so a caller waits for no
// thread to be made or woken before its connection is examined. A provider call handed to the main
// thread waits here, so that stopping can abandon a call that the main thread has not begun.
struct MCPBridgeServer::AcceptTask {
    struct ProviderCall {
        enum class State { queued, running, finished, abandoned };
        State state = State::queued;
        // The main thread sends what the socket takes at once, so the caller is answered without
        // waiting for the connection's thread to wake; that thread sends the rest.
        Bytes responseFrame;
        std::size_t sentOnMainThread = 0;
    };

    std::mutex mutex;
    std::condition_variable changed;
    // Signalled when the accepting turn may be taken: it became free, or there is room again.
    std::condition_variable turnFree;
    bool cancelled = false;
    bool accepting = false;
    std::size_t connectionsInService = 0;
    std::size_t threadsAlive = 0;
    std::size_t threadsIdle = 0;
};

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
    if (!anchor) return false;

    std::shared_ptr<ZolvatMCPUnixListener> listener;
    try {
        ZolvatMCPUnixSocketLocation location{*anchor, ::geteuid(), ::getegid()};
        listener = std::make_shared<ZolvatMCPUnixListener>(location.prepareSocketURL());
    } catch (const std::exception&) {
        // Another running instance (endpointAlreadyActive) lands here too; the caller only learns
        // that the bridge is unavailable.
        return false;
    }

    auto task = std::make_shared<AcceptTask>();
    task->threadsAlive = 1;
    try {
        std::thread([this, listener, task]() mutable { serveConnections(std::move(listener), std::move(task)); })
            .detach();
    } catch (const std::system_error&) {
        return false;
    }
    listener_ = listener;
    task_ = task;
    return true;
}

void MCPBridgeServer::stop() {
    std::shared_ptr<ZolvatMCPUnixListener> listener;
    std::shared_ptr<AcceptTask> task;
    {
        std::lock_guard lock(lock_);
        listener = std::move(listener_);
        task = std::move(task_);
    }
    if (!task) return;
    {
        std::lock_guard lock(task->mutex);
        task->cancelled = true;
    }
    task->changed.notify_all();
    task->turnFree.notify_all();
    // Closing wakes a blocked accept.
    if (listener) listener->close();
    std::unique_lock lock(task->mutex);
    task->changed.wait(lock, [&] { return task->threadsAlive == 0; });
}

void MCPBridgeServer::serveConnections(std::shared_ptr<ZolvatMCPUnixListener> listener,
                                       std::shared_ptr<AcceptTask> task) {
    std::unique_lock lock(task->mutex);
    for (;;) {
        ++task->threadsIdle;
        task->turnFree.wait(lock, [&] {
            return task->cancelled || (!task->accepting && task->connectionsInService < maximumConnectionsInService);
        });
        --task->threadsIdle;
        if (task->cancelled) break;

        task->accepting = true;
        lock.unlock();
        int descriptor = -1;
        try {
            descriptor = listener->accept();
        } catch (const std::exception&) {
        }
        const auto requestDeadline = std::chrono::steady_clock::now() + requestTimeLimit;
        lock.lock();
        task->accepting = false;
        if (descriptor < 0) {
            // Failed, or the listener was closed: retried at once while running.
            if (task->cancelled) break;
            continue;
        }
        ++task->connectionsInService;
        // The next turn goes to an idle thread, or to a new one while the bound allows.
        const bool makeThread = task->threadsIdle == 0 && task->threadsAlive < maximumConnectionsInService + 1;
        if (makeThread) ++task->threadsAlive;
        lock.unlock();
        if (makeThread) {
            try {
                std::thread([this, listener, task]() mutable {
                    serveConnections(std::move(listener), std::move(task));
                }).detach();
            } catch (const std::system_error&) {
                // No thread to be had: this one takes the turn again once it has served.
                std::lock_guard undo(task->mutex);
                --task->threadsAlive;
            }
        } else {
            task->turnFree.notify_one();
        }

        // stop() waits for every thread, so they may use the server.
        handleConnection(descriptor, requestDeadline, task);

        lock.lock();
        --task->connectionsInService;
        task->turnFree.notify_one();
        // One idle thread is kept ready beside the one accepting; more would only wait.
        if (task->accepting && task->threadsIdle > 0) break;
    }
    // Released before stop() can return, so that nothing of this run outlives it.
    lock.unlock();
    listener.reset();
    lock.lock();
    --task->threadsAlive;
    lock.unlock();
    task->changed.notify_all();
}

void MCPBridgeServer::handleConnection(int descriptor, std::chrono::steady_clock::time_point requestDeadline,
                                       const std::shared_ptr<AcceptTask>& task) {
    Files::FileDescriptor connection(descriptor);

    // Nothing is read from, let alone written to, a peer that is not our own embedded tool.
    try {
        ZolvatMCPUnixPeerAuthenticator(environment_.codeIdentity)
            .authenticate(descriptor, environment_.expectedToolExecutable, toolSigningIdentifier);
    } catch (const std::exception&) {
        return;
    }

    ZolvatMCPBridgeRequest request;
    try {
        request = ZolvatMCPUnixSocketConnection::readRequest(descriptor, requestDeadline);
    } catch (const std::exception&) {
        return;
    }

    const Date admittedAt = environment_.clock.now();
    const MCPBridgeHealthResponder::AdmissionResult admission = responder_.admit(request, admittedAt);

    if (auto* read = std::get_if<Admitted::Read>(&admission.value)) {
        answerOnMainThread(Admitted{*read}, request, descriptor, task);
        return;
    }
    if (auto* mutation = std::get_if<Admitted::Mutation>(&admission.value)) {
        answerOnMainThread(Admitted{*mutation}, request, descriptor, task);
        return;
    }
    // Health is the server's own answer; the controller is not asked.
    ZolvatMCPBridgeResult result = std::holds_alternative<Admitted::Health>(admission.value)
                                       ? ZolvatMCPBridgeResult{ZolvatMCPBridgeResult::Healthy{}}
                                       : refused(ZolvatMCPBridgeRefusal::invalidRequest);
    try {
        ZolvatMCPUnixSocketConnection::writeResponse(
            responseTo(request, responder_.serverInstanceID(), admittedAt, std::move(result)), descriptor);
    } catch (const std::exception&) {
        // The caller has gone or stopped reading; its own time-out tells it so.
    }
}

void MCPBridgeServer::answerOnMainThread(ZolvatMCPBridgeAdmittedOperation operation,
                                         const ZolvatMCPBridgeRequest& request, int descriptor,
                                         const std::shared_ptr<AcceptTask>& task) {
    using Call = AcceptTask::ProviderCall;
    auto call = std::make_shared<Call>();
    // The clock and the descriptor are used only once the call runs, and a running call keeps this
    // thread, and so the server and the connection, waiting for it.
    environment_.mainLoop.post([task, call, provider = toolProvider_, operation = std::move(operation), request,
                                descriptor, serverInstanceID = responder_.serverInstanceID(),
                                clock = &environment_.clock] {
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
                responseTo(request, serverInstanceID, clock->now(), std::move(result)));
            // Never blocks the main thread: what the socket does not take now is left to the
            // connection's thread.
            ssize_t count = ::send(descriptor, frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (count > 0) sent = static_cast<std::size_t>(count);
        } catch (const std::exception&) {
            // A response that cannot be encoded is not sent; the caller's time-out tells it so.
            frame.clear();
        }
        {
            std::lock_guard lock(task->mutex);
            call->responseFrame = std::move(frame);
            call->sentOnMainThread = sent;
            call->state = Call::State::finished;
        }
        task->changed.notify_all();
    });

    std::unique_lock lock(task->mutex);
    // A call the main thread has begun is always waited for; one it has not begun is given up
    // when the server stops, because the main thread may be the one stopping it.
    task->changed.wait(lock, [&] {
        return call->state == Call::State::finished || (task->cancelled && call->state == Call::State::queued);
    });
    try {
        if (call->state == Call::State::finished) {
            const Bytes& frame = call->responseFrame;
            const std::size_t sent = call->sentOnMainThread;
            lock.unlock();
            if (sent < frame.size()) {
                ZolvatMCPUnixSocketConnection::writeAll(descriptor, frame.data() + sent, frame.size() - sent);
            }
            return;
        }
        call->state = Call::State::abandoned;
        lock.unlock();
        ZolvatMCPUnixSocketConnection::writeResponse(
            responseTo(request, responder_.serverInstanceID(), environment_.clock.now(),
                       refused(ZolvatMCPBridgeRefusal::unavailable)),
            descriptor);
    } catch (const std::exception&) {
        // The caller has gone or stopped reading; its own time-out tells it so.
    }
}

}  // namespace zolvat
