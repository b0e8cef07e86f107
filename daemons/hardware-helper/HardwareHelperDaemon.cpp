#include "daemons/hardware-helper/HardwareHelperDaemon.hpp"

#include <unistd.h>

#include "base/Coding.hpp"
#include "core/helper/PrivilegedExecutableLayout.hpp"
#include "core/helper/PrivilegedServiceIPCIdentity.hpp"

namespace zolvat {

std::optional<std::string> answerHelperMessage(HardwareHelperService& service, const std::string& message) {
    HardwareHelperRequestEnvelope envelope;
    try {
        envelope = decodeJSON<HardwareHelperRequestEnvelope>(message);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return encodeJSON(service.handle(envelope));
}

std::unique_ptr<ServiceListener> makeHardwareHelperListener(HardwareHelperService& service,
                                                            const std::filesystem::path& socketFolder,
                                                            uid_t applicationUser, ServiceListener::PeerCheck admission,
                                                            ServiceListener::ReservedSessionCheck reservedSessionCheck) {
    // The application runs as its user and the helper as root: the socket is granted to that user
    // alone, so that no other user's program costs the helper even an accept, and each peer is
    // admitted by its user and its signed code. It is root's only until then.
    auto listener = std::make_unique<ServiceListener>(
        ServiceSocket::path(socketFolder, PrivilegedServiceIPCIdentity::helperMachService), 0600, std::move(admission),
        [&service](const std::string& message) { return answerHelperMessage(service, message); },
        ServiceListener::defaultMaximumSessions, std::move(reservedSessionCheck));
    if (applicationUser != ::geteuid()) grantServiceSocket(listener->socketPath(), applicationUser);
    return listener;
}

std::string startupFailureText(const std::exception& error) {
    if (const auto* layout = dynamic_cast<const PrivilegedExecutableLayoutError*>(&error)) {
        return std::string(layout->caseName());
    }
    return error.what();
}

}  // namespace zolvat
