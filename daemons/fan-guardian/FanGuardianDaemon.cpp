#include "daemons/fan-guardian/FanGuardianDaemon.hpp"

#include "base/Coding.hpp"

namespace zolvat {

std::optional<std::string> answerGuardianMessage(FanGuardianService& service, const std::string& message) {
    FanGuardianRequestEnvelope envelope;
    try {
        envelope = decodeJSON<FanGuardianRequestEnvelope>(message);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return encodeJSON(service.handle(envelope));
}

std::unique_ptr<ServiceListener> makeFanGuardianListener(FanGuardianService& service,
                                                         const std::filesystem::path& socketFolder,
                                                         const platform::CodeIdentityService& codeIdentity,
                                                         const std::filesystem::path& helperExecutable) {
    return std::make_unique<ServiceListener>(
        ServiceSocket::path(socketFolder, FanGuardianIdentity::serviceName), codeIdentity, helperExecutable,
        FanGuardianIdentity::helperSigningIdentifier,
        [&service](const std::string& message) { return answerGuardianMessage(service, message); });
}

}  // namespace zolvat
