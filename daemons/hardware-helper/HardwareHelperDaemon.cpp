#include "daemons/hardware-helper/HardwareHelperDaemon.hpp"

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
                                                            ServiceListener::PeerCheck admission,
                                                            ServiceListener::ReservedSessionCheck reservedSessionCheck) {
    // The application runs as its user and the helper as root: the socket is open to all users,
    // and each peer is admitted by its user and its signed code.
    return std::make_unique<ServiceListener>(
        ServiceSocket::path(socketFolder, PrivilegedServiceIPCIdentity::helperMachService), 0666, std::move(admission),
        [&service](const std::string& message) { return answerHelperMessage(service, message); },
        ServiceListener::defaultMaximumSessions, std::move(reservedSessionCheck));
}

std::string startupFailureText(const std::exception& error) {
    if (const auto* layout = dynamic_cast<const PrivilegedExecutableLayoutError*>(&error)) {
        return std::string(layout->caseName());
    }
    return error.what();
}

}  // namespace zolvat
