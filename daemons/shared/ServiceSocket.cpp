#include "daemons/shared/ServiceSocket.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "core/helper/PrivilegedServiceSession.hpp"
#include "core/mcp/ZolvatMCPUnixSocketConnection.hpp"

namespace zolvat {

void prepareServiceSocketFolder(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms(0755));
}

ServiceListener::ServiceListener(const std::filesystem::path& socketPath, mode_t socketMode, PeerCheck peerCheck,
                                 Handler handler, std::size_t maximumSessions)
    : listener_(socketPath, socketMode),
      peerCheck_(std::move(peerCheck)),
      handler_(std::move(handler)),
      maximumSessions_(maximumSessions) {}

ServiceListener::PeerCheck ServiceListener::requirementCheck(const platform::CodeIdentityService& codeIdentity,
                                                             XPCPeerRequirement requirement,
                                                             std::filesystem::path currentExecutable) {
    return [&codeIdentity, requirement = std::move(requirement),
            currentExecutable = std::move(currentExecutable)](int descriptor) {
        checkPrivilegedServicePeer(codeIdentity, descriptor, requirement, currentExecutable);
    };
}

ServiceListener::~ServiceListener() {
    close();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(lock_);
        threads.swap(threads_);
    }
    for (auto& thread : threads) thread.join();
}

void ServiceListener::run() {
    for (;;) {
        int descriptor = -1;
        try {
            descriptor = listener_.accept();
        } catch (const std::exception&) {
            std::lock_guard lock(lock_);
            if (closed_) return;
            continue;  // a failed accept of one session does not end the service
        }
        std::vector<std::thread> ended;
        {
            std::lock_guard lock(lock_);
            if (closed_) {
                ::close(descriptor);
                return;
            }
            if (sessions_.size() >= maximumSessions_) {
                ::close(descriptor);
                continue;
            }
            // A long-lived service answers many short sessions: their threads are joined as they
            // end, not kept until the service closes.
            for (const auto& id : endedSessions_) {
                auto found = std::find_if(threads_.begin(), threads_.end(),
                                          [&id](const std::thread& thread) { return thread.get_id() == id; });
                if (found == threads_.end()) continue;
                ended.push_back(std::move(*found));
                threads_.erase(found);
            }
            endedSessions_.clear();
            sessions_.insert(descriptor);
            threads_.emplace_back([this, descriptor] { serve(descriptor); });
        }
        for (auto& thread : ended) thread.join();
    }
}

std::size_t ServiceListener::heldThreadCount() {
    std::lock_guard lock(lock_);
    return threads_.size();
}

void ServiceListener::close() {
    {
        std::lock_guard lock(lock_);
        closed_ = true;
        for (int descriptor : sessions_) ::shutdown(descriptor, SHUT_RDWR);
    }
    listener_.close();
}

void ServiceListener::serve(int descriptor) {
    try {
        peerCheck_(descriptor);
        while (auto message = ServiceSocket::readMessage(descriptor)) {
            auto answer = handler_(*message);
            if (!answer) break;
            ServiceSocket::writeMessage(descriptor, *answer);
        }
    } catch (const std::exception&) {
        // A refused peer, a broken frame or a time-out ends only this session.
    }
    std::lock_guard lock(lock_);
    sessions_.erase(descriptor);
    ::close(descriptor);
    endedSessions_.push_back(std::this_thread::get_id());
}

}  // namespace zolvat
