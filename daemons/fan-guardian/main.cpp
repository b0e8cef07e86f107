// ZolvatFanGuardian: the privileged daemon that reports the fan recovery journal and what it can
// read of the fans, to the hardware helper only. It takes nothing from its environment.

#include <csignal>
#include <iostream>

#include "base/P256.hpp"
#include "core/helper/PrivilegedExecutableLayout.hpp"
#include "core/helper/PrivilegedServiceReleaseIdentity.hpp"
#include "daemons/fan-guardian/FanGuardianDaemon.hpp"
#include "generated/BuiltInCodeSigningKey.hpp"
#include "platform/LinuxCodeIdentityService.hpp"

using namespace zolvat;

int main() {
    std::signal(SIGPIPE, SIG_IGN);
    auto service = std::make_unique<FanGuardianService>(
        FanGuardianConfiguration::standard(), SMCFanRecoveryReadProbe(SMCFanRecoveryReadProbe::hostEnvironment()),
        FanRecoverySystemIdentityProvider::system(std::string(PrivilegedServiceReleaseIdentity::guardianBuild)),
        SystemClock::shared());
    service->startReadinessLoop();
    try {
        platform::LinuxCodeIdentityService codeIdentity(
            P256SigningPublicKey::fromDERRepresentation(builtInCodeSigningKeyDER()));
        const auto helper = PrivilegedExecutableLayout::sibling(FanGuardianIdentity::helperExecutableName,
                                                                PrivilegedExecutableLayout::currentExecutableURL(),
                                                                FanGuardianIdentity::executableName);
        prepareServiceSocketFolder(ServiceSocket::standardFolder());
        auto listener = makeFanGuardianListener(*service, ServiceSocket::standardFolder(), codeIdentity, helper);
        listener->run();
    } catch (const std::exception&) {
    }
    std::cerr << "Zolvat fan guardian failed to activate." << std::endl;
    return 1;
}
