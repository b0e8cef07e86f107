// ZolvatHardwareHelper: the privileged daemon that answers the application's requests with its
// health, a fixed capability table, sensor snapshots and the fan guardian's relayed answers. It
// never writes to hardware and takes nothing from its environment.

#include <unistd.h>

#include <csignal>
#include <string>

#include "base/P256.hpp"
#include "core/helper/PrivilegedExecutableLayout.hpp"
#include "daemons/hardware-helper/HardwareHelperDaemon.hpp"
#include "generated/BuiltInCodeSigningKey.hpp"
#include "platform/LinuxCodeIdentityService.hpp"
#include "platform/LinuxSystemExecutableExaminer.hpp"

using namespace zolvat;

namespace {

int fail(const std::string& text) {
    const std::string line = "Zolvat helper failed: " + text + "\n";
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, line.data(), line.size());
    return 1;
}

}  // namespace

int main() {
    std::signal(SIGPIPE, SIG_IGN);
    try {
        platform::LinuxCodeIdentityService codeIdentity(
            P256SigningPublicKey::fromDERRepresentation(builtInCodeSigningKeyDER()));
        platform::LinuxSystemExecutableExaminer examiner;
        const auto socketFolder = ServiceSocket::standardFolder();
        HardwareHelperService service(PowermetricsSensorBackend(PowermetricsSensorBackend::hostEnvironment(examiner)),
                                      SMCReadOnlySensorBackend(SMCReadOnlySensorBackend::hostEnvironment()),
                                      FanGuardianRelay(FanGuardianRelay::hostEnvironment(codeIdentity, socketFolder)),
                                      SystemClock::shared());

        const auto self = PrivilegedExecutableLayout::currentExecutableURL();
        const auto application = PrivilegedExecutableLayout::containingApplicationExecutable(
            HardwareHelperIdentity::applicationExecutableName, self, HardwareHelperIdentity::executableName);
        auto requirement = PrivilegedPeerRequirementFactory::exactEmbeddedPeer(
            codeIdentity, application, HardwareHelperIdentity::applicationSigningIdentifier);

        prepareServiceSocketFolder(socketFolder);
        auto listener = makeHardwareHelperListener(service, socketFolder, codeIdentity, std::move(requirement), self);
        listener->run();
        return fail("the listener closed");
    } catch (const std::exception& error) {
        return fail(startupFailureText(error));
    }
}
