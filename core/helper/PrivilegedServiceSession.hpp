#pragma once

// Sessions to the privileged services, one request and one reply each. The application reaches the
// daemons, and the hardware helper the fan guardian, only through a connector, so tests can stand
// in for the services without sockets.

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/helper/PrivilegedPeerRequirementFactory.hpp"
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
                                                           const XPCPeerRequirement& requirement) = 0;
};

// The services' unix-domain sockets in one folder (the system's is /run/zolvat). Each exchange
// runs on its own thread: connect, check the peer against the requirement and this process's own
// signature (`currentExecutable`), write the request, read one reply.
class UnixPrivilegedServiceConnector final : public PrivilegedServiceConnector {
public:
    UnixPrivilegedServiceConnector(std::filesystem::path socketFolder, const platform::CodeIdentityService& codeIdentity,
                                   std::filesystem::path currentExecutable)
        : socketFolder_(std::move(socketFolder)),
          codeIdentity_(codeIdentity),
          currentExecutable_(std::move(currentExecutable)) {}

    std::shared_ptr<PrivilegedServiceSession> open(std::string_view serviceName,
                                                   const XPCPeerRequirement& requirement) override;

private:
    std::filesystem::path socketFolder_;
    const platform::CodeIdentityService& codeIdentity_;
    std::filesystem::path currentExecutable_;
};

// Thrown by an exchange that reached no service at its socket, in words a person can act on: the
// service is not running (no socket, or nobody listening on it), this user may not reach it, or
// the system's own reason.
class PrivilegedServiceConnectionError : public Error {
public:
    PrivilegedServiceConnectionError(const std::filesystem::path& socket, int errorNumber);
    int errorNumber() const { return errorNumber_; }

private:
    int errorNumber_;
};

// Thrown by an exchange whose peer is not the code the requirement names.
class PrivilegedServicePeerError : public Error {
public:
    PrivilegedServicePeerError() : Error("The privileged service's peer does not meet its requirement.") {}
};

// Throws PrivilegedServicePeerError unless the process at the other end of the connected socket
// runs code that meets `requirement`, judged for this process, signed as `currentExecutable`.
// A caller that connected to `socketPath` and cannot examine a root peer's process judges instead the
// root service placed there with the requirement's executable.
void checkPrivilegedServicePeer(const platform::CodeIdentityService& codeIdentity, int descriptor,
                                const XPCPeerRequirement& requirement, const std::filesystem::path& currentExecutable,
                                const std::optional<std::filesystem::path>& socketPath = std::nullopt);

}  // namespace zolvat
