#include "app/mcp/MCPBridgeServer.hpp"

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

// One run of the accept loop. A provider call handed to the main thread waits here, so that
// stopping can abandon a call that the main thread has not begun.
struct MCPBridgeServer::AcceptTask {
    struct ProviderCall {
        enum class State { queued, running, finished, abandoned };
        State state = State::queued;
        std::optional<ZolvatMCPBridgeResult> result;
    };

    std::mutex mutex;
    std::condition_variable changed;
    bool cancelled = false;
    std::size_t connectionsInService = 0;
    std::thread thread;

    bool isCancelled() {
        std::lock_guard lock(mutex);
        return cancelled;
    }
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
    listener_ = listener;
    task_ = task;
    task->thread = std::thread([this, listener, task] { acceptLoop(listener, task); });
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
    if (task) {
        {
            std::lock_guard lock(task->mutex);
            task->cancelled = true;
        }
        task->changed.notify_all();
    }
    // Closing wakes a blocked accept.
    if (listener) listener->close();
    if (task && task->thread.joinable()) task->thread.join();
    if (task) {
        std::unique_lock lock(task->mutex);
        task->changed.wait(lock, [&] { return task->connectionsInService == 0; });
    }
}

void MCPBridgeServer::acceptLoop(const std::shared_ptr<ZolvatMCPUnixListener>& listener,
                                 const std::shared_ptr<AcceptTask>& task) {
    for (;;) {
        {
            std::unique_lock lock(task->mutex);
            task->changed.wait(lock, [&] {
                return task->cancelled || task->connectionsInService < maximumConnectionsInService;
            });
            if (task->cancelled) return;
        }
        int descriptor = -1;
        try {
            descriptor = listener->accept();
        } catch (const std::exception&) {
            if (task->isCancelled()) return;
            continue;
        }
        const auto requestDeadline = std::chrono::steady_clock::now() + requestTimeLimit;
        {
            std::lock_guard lock(task->mutex);
            ++task->connectionsInService;
        }
        // stop() waits for every connection thread, so they may use the server.
        auto serve = [this, descriptor, requestDeadline, task] {
            handleConnection(descriptor, requestDeadline, task);
            {
                std::lock_guard lock(task->mutex);
                --task->connectionsInService;
            }
            task->changed.notify_all();
        };
        try {
            std::thread(serve).detach();
        } catch (const std::system_error&) {
            serve();  // no thread to be had: served in turn, as before
        }
        if (task->isCancelled()) return;
    }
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

    ZolvatMCPBridgeResult result;
    Date respondedAt = admittedAt;
    if (auto* read = std::get_if<Admitted::Read>(&admission.value)) {
        result = callToolProvider(Admitted{*read}, task);
        respondedAt = environment_.clock.now();
    } else if (auto* mutation = std::get_if<Admitted::Mutation>(&admission.value)) {
        result = callToolProvider(Admitted{*mutation}, task);
        respondedAt = environment_.clock.now();
    } else if (std::holds_alternative<Admitted::Health>(admission.value)) {
        // Health is the server's own answer; the controller is not asked.
        result = ZolvatMCPBridgeResult{ZolvatMCPBridgeResult::Healthy{}};
    } else {
        result = refused(ZolvatMCPBridgeRefusal::invalidRequest);
    }

    ZolvatMCPBridgeResponse response;
    response.requestID = request.requestID;
    response.clientInstanceID = request.clientInstanceID;
    response.nonce = request.nonce;
    response.serverInstanceID = responder_.serverInstanceID();
    response.respondedAtMilliseconds = ZolvatMCPBridgeProtocol::milliseconds(respondedAt);
    response.result = std::move(result);
    try {
        ZolvatMCPUnixSocketConnection::writeResponse(response, descriptor);
    } catch (const std::exception&) {
        // The caller has gone or stopped reading; its own time-out tells it so.
    }
}

ZolvatMCPBridgeResult MCPBridgeServer::callToolProvider(ZolvatMCPBridgeAdmittedOperation operation,
                                                        const std::shared_ptr<AcceptTask>& task) {
    using Call = AcceptTask::ProviderCall;
    auto call = std::make_shared<Call>();
    environment_.mainLoop.post([task, call, provider = toolProvider_, operation = std::move(operation)] {
        {
            std::lock_guard lock(task->mutex);
            if (call->state != Call::State::queued) return;
            call->state = Call::State::running;
        }
        ZolvatMCPBridgeResult result = (*provider)(operation);
        {
            std::lock_guard lock(task->mutex);
            call->result = std::move(result);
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
    if (call->state == Call::State::finished) return std::move(*call->result);
    call->state = Call::State::abandoned;
    return refused(ZolvatMCPBridgeRefusal::unavailable);
}

}  // namespace zolvat
