#pragma once

// A privileged daemon's session to another daemon's service: opened to a service name with a peer
// requirement the other end must meet, one message sent with a handler for its reply, and a
// cancellation with a reason. Over this system's sockets the peer is checked when the session opens.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/helper/PrivilegedPeerRequirementFactory.hpp"
#include "platform/CodeIdentityService.hpp"

namespace zolvat {

class PrivilegedSession {
public:
    // Called once: the reply, or none when the session failed or ended without one.
    using ReplyHandler = std::function<void(std::optional<std::string> reply)>;

    virtual ~PrivilegedSession() = default;

    // Throws when the message cannot be sent; the handler is then never called.
    virtual void send(const std::string& message, ReplyHandler handler) = 0;
    // Ends the session; a reply still on its way is dropped or delivered before this returns.
    virtual void cancel(const std::string& reason) = 0;
};

// Opens a session to the named service whose peer meets `requirement`; throws when it cannot.
using PrivilegedSessionOpener =
    std::function<std::unique_ptr<PrivilegedSession>(const std::string& serviceName, const XPCPeerRequirement& requirement)>;

// Throws PrivilegedPeerCheckError unless the socket's peer runs code that meets `requirement`
// for a process signed as `currentProcess`.
void checkPrivilegedPeer(const platform::CodeIdentityService& codeIdentity, int descriptor,
                         const XPCPeerRequirement& requirement, const platform::CodeSigningInformation& currentProcess);

class PrivilegedPeerCheckError : public Error {
public:
    PrivilegedPeerCheckError() : Error("the peer does not meet the requirement") {}
};

// Sessions over the services' sockets in `socketFolder`; the running program is `currentExecutable`.
PrivilegedSessionOpener socketPrivilegedSessionOpener(std::filesystem::path socketFolder,
                                                      const platform::CodeIdentityService& codeIdentity,
                                                      std::filesystem::path currentExecutable);

}  // namespace zolvat
