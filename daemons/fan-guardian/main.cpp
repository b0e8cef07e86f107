// ZolvatFanGuardian: the privileged daemon that reports the fan recovery journal and what it can
// read of the fans, to the hardware helper only. It takes nothing from its environment.

#include "core/helper/PrivilegedServiceReleaseIdentity.hpp"
#include "daemons/fan-guardian/FanGuardianDaemon.hpp"
#include "generated/BuiltInCodeSigningKey.hpp"

using namespace zolvat;

int main(int argc, char** argv) {
    return runFanGuardian(
        SMCFanRecoveryReadProbe(SMCFanRecoveryReadProbe::hostEnvironment()),
        FanRecoverySystemIdentityProvider::system(std::string(PrivilegedServiceReleaseIdentity::guardianBuild)),
        builtInCodeSigningKeyDER(),
        std::vector<std::string>(argv + 1, argv + argc));
}
