#pragma once

// Sessions to the privileged services, one request and one reply each. The application reaches the
// daemons only through a connector, so tests can stand in for the daemons without sockets.

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "core/helper/PrivilegedPeerRequirement.hpp"
#include "platform/CodeIdentityService.hpp"

namespace zolvat {

// The reply's text, or why there is none.
using PrivilegedServiceReply = std::variant<std::string, std::exception_ptr>;

class PrivilegedServiceSession {
public:
    using ReplyHandler = std::function<void(PrivilegedServiceReply)>;

    virtual ~PrivilegedServiceSession() = default;
    // Sends one message; `reply` is called once, from any thread. Throws when nothing could be sent.
    virtual void send(std::string message, ReplyHandler reply) = 0;
    // Ends the session; a reply still on its way is dropped. Harmless when repeated.
    virtual void cancel(std::string_view reason) = 0;
};

class PrivilegedServiceConnector {
public:
    virtual ~PrivilegedServiceConnector() = default;
    // A session to the service whose peer must meet `requirement`. Throws when none can be opened.
    virtual std::shared_ptr<PrivilegedServiceSession> open(std::string_view serviceName,
                                                           const PrivilegedPeerRequirement& requirement) = 0;
};

// The services' unix-domain sockets in one folder (the system's is /run/zolvat). Each exchange
// runs on its own thread: connect, check the peer, write the request, read one reply.
class UnixPrivilegedServiceConnector final : public PrivilegedServiceConnector {
public:
    UnixPrivilegedServiceConnector(std::filesystem::path socketFolder, const platform::CodeIdentityService& codeIdentity)
        : socketFolder_(std::move(socketFolder)), codeIdentity_(codeIdentity) {}

    std::shared_ptr<PrivilegedServiceSession> open(std::string_view serviceName,
                                                   const PrivilegedPeerRequirement& requirement) override;

private:
    std::filesystem::path socketFolder_;
    const platform::CodeIdentityService& codeIdentity_;
};

}  // namespace zolvat
