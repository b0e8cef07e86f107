// ZolvatHardwareHelper: the privileged daemon that answers the application's requests with its
// health, a fixed capability table, sensor snapshots and the fan guardian's relayed answers. It
// never writes to hardware and takes nothing from its environment; its unit's command line may
// name the socket folder and the user who installed the suite.

#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "base/P256.hpp"
#include "core/helper/PrivilegedExecutableLayout.hpp"
#include "daemons/hardware-helper/ApplicationPeerAdmission.hpp"
#include "daemons/hardware-helper/HardwareHelperDaemon.hpp"
#include "daemons/shared/DaemonArguments.hpp"
#include "generated/BuiltInCodeSigningKey.hpp"
#include "platform/linux/LinuxCodeIdentityService.hpp"
#include "platform/linux/LinuxSystemExecutableExaminer.hpp"

using namespace zolvat;

namespace {

int fail(const std::string& text) {
    const std::string line = "Zolvat helper failed: " + text + "\n";
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, line.data(), line.size());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    try {
        const auto arguments = DaemonArguments::parse(
            argc, argv, {DaemonArguments::socketFolderOption, DaemonArguments::applicationUserOption});
        platform::LinuxCodeIdentityService codeIdentity(
            P256SigningPublicKey::fromDERRepresentation(builtInCodeSigningKeyDER()));
        platform::LinuxSystemExecutableExaminer examiner;
        const auto& socketFolder = arguments.socketFolder;
        // Linux has no powermetrics: its RAPL counters stand in where the processor has them, and
        // a computer with neither has no power probe. The host's SMC is the applesmc driver's
        // where the kernel has one, else hwmon stands in.
        PowerSensorSource power = PowerSensorSource::ofThisComputer(PowermetricsSensorBackend::hostEnvironment(examiner),
                                                                    RaplPowerSensorBackend::hostEnvironment(),
                                                                    SystemClock::shared());
        auto smcEnvironment = SMCReadOnlySensorBackend::hostEnvironment();
        SMCSensorSource smc = smcEnvironment.openSMC()
                                  ? SMCSensorSource(SMCReadOnlySensorBackend(std::move(smcEnvironment)),
                                                    std::string(HardwareSensorSource::applesmc))
                                  : SMCSensorSource(HwmonSensorBackend(HwmonSensorBackend::hostEnvironment()));
        HardwareHelperService service(std::move(power), std::move(smc),
                                      FanGuardianRelay(FanGuardianRelay::hostEnvironment(codeIdentity, socketFolder)),
                                      SystemClock::shared());

        const auto self = PrivilegedExecutableLayout::currentExecutableURL();
        const auto application = PrivilegedExecutableLayout::containingApplicationExecutable(
            HardwareHelperIdentity::applicationExecutableName, self, HardwareHelperIdentity::executableName);
        auto requirement = PrivilegedPeerRequirementFactory::exactEmbeddedPeer(
            codeIdentity, application, HardwareHelperIdentity::applicationSigningIdentifier);

        // Without the installing user's record only root's copy of the application is admitted.
        const uid_t applicationUser = arguments.applicationUser.value_or(0);
        ApplicationPeerAdmission admission(codeIdentity, std::move(requirement), self, applicationUser);

        prepareServiceSocketFolder(socketFolder);
        // The last free session is kept for the installing user's application.
        auto listener = makeHardwareHelperListener(
            service, socketFolder, applicationUser, [&admission](int descriptor) { admission.check(descriptor); },
            [&admission](int descriptor) { return admission.claim(descriptor); });
        listener->run();
        return fail("the listener closed");
    } catch (const std::exception& error) {
        return fail(startupFailureText(error));
    }
}
