/*
 * Runs the fan guardian: starts the service, establishes which helper may connect, then serves
 * requests over a local socket. The readiness loop starts first, and the socket folder is prepared
 * only after the arguments, the key and the helper have been accepted. Each message is decoded
 * into an envelope, handled by the service and encoded again as the reply. The listener holds a
 * reference to the service, so the service has to outlive it.
 */
#include "daemons/fan-guardian/FanGuardianDaemon.hpp"

#include <csignal>
#include <iostream>

#include "base/Coding.hpp"
#include "base/P256.hpp"
#include "core/helper/PrivilegedExecutableLayout.hpp"
#include "daemons/shared/DaemonArguments.hpp"
#include "platform/linux/LinuxCodeIdentityService.hpp"

namespace zolvat {

int runFanGuardian(SMCFanRecoveryReadProbe probe, FanRecoverySystemIdentityProvider identityProvider,
                   const Bytes& codeSigningKeyDER, const std::vector<std::string>& arguments) {
    // Writing to a peer that has hung up would otherwise end the process by signal; ignored, it
    // shows up as a write error instead.
    std::signal(SIGPIPE, SIG_IGN);
    // Declared outside the try block so that it is destroyed after the listener, whose handler
    // refers to it.
    auto service = std::make_unique<FanGuardianService>(FanGuardianConfiguration::standard(), std::move(probe),
                                                        std::move(identityProvider), SystemClock::shared());
    // Started before anything in the try block can throw, so it does not depend on valid arguments
    // or a present helper.
    service->startReadinessLoop();
    try {
        const auto socketFolder = DaemonArguments::parse(
            arguments, {DaemonArguments::socketFolderOption, DaemonArguments::applicationUserOption}).socketFolder;
        platform::LinuxCodeIdentityService codeIdentity(P256SigningPublicKey::fromDERRepresentation(codeSigningKeyDER));
        // The helper is looked up relative to this running executable, and the same path is later
        // passed to the peer check.
        const auto self = PrivilegedExecutableLayout::currentExecutableURL();
        const auto helper = PrivilegedExecutableLayout::sibling(FanGuardianIdentity::helperExecutableName, self,
                                                                FanGuardianIdentity::executableName);
        // Pinned now: a guardian without its signed helper beside it never listens.
        auto helperRequirement = PrivilegedPeerRequirementFactory::exactEmbeddedPeer(
            codeIdentity, helper, FanGuardianIdentity::helperSigningIdentifier);
        prepareServiceSocketFolder(socketFolder);
        auto listener = makeFanGuardianListener(*service, socketFolder, codeIdentity,
                                                std::move(helperRequirement), self);
        // Whether this returns or something above throws, control reaches the message below and
        // the result is 1.
        listener->run();
    } catch (const std::exception&) {
    }
    std::cerr << "Zolvat fan guardian failed to activate." << std::endl;
    return 1;
}

// Only a message that cannot be decoded gives an empty result. The service call and the encoding
// lie outside the try block, so their exceptions reach the caller.
std::optional<std::string> answerGuardianMessage(FanGuardianService& service, const std::string& message) {
    FanGuardianRequestEnvelope envelope;
    try {
        envelope = decodeJSON<FanGuardianRequestEnvelope>(message);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return encodeJSON(service.handle(envelope));
}

// The message handler captures the service by reference, so the caller must keep it alive for as
// long as the listener exists.
std::unique_ptr<ServiceListener> makeFanGuardianListener(FanGuardianService& service,
                                                         const std::filesystem::path& socketFolder,
                                                         const platform::CodeIdentityService& codeIdentity,
                                                         XPCPeerRequirement helperRequirement,
                                                         std::filesystem::path currentExecutable) {
    // Both daemons run as root: the socket file stays root's own.
    return std::make_unique<ServiceListener>(
        ServiceSocket::path(socketFolder, FanGuardianIdentity::serviceName), 0600,
        ServiceListener::requirementCheck(codeIdentity, std::move(helperRequirement), currentExecutable,
                                          {daemonBundle(currentExecutable)}),
        [&service](const std::string& message) { return answerGuardianMessage(service, message); });
}

}  // namespace zolvat
