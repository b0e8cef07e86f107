// Prints how the application's check takes this program's own signed entitlements: the program is
// built once and signed with each test's entitlements, so each copy stands for one application build.

#include <cstdio>
#include <string>

#include "base/P256.hpp"
#include "core/helper/ApplicationIPCEntitlements.hpp"
#include "generated/BuiltInCodeSigningKey.hpp"
#include "platform/linux/LinuxCodeIdentityService.hpp"

int main() {
    using namespace zolvat;
    platform::LinuxCodeIdentityService codeIdentity(P256SigningPublicKey::fromDERRepresentation(builtInCodeSigningKeyDER()));
    const auto validation = validateApplicationIPCEntitlements(ApplicationIPCEntitlements::ofThisProcess(codeIdentity));
    std::puts(std::string(toString(validation)).c_str());
    return 0;
}
