// The fan guardian program on a simulated fan Mac, for the tests that run it beside the real
// hardware helper: Linux has no SMC, and the guardian's fan answers are what the helper checks.
// Only the SMC and the kernel's texts are simulated; the process around them is the shipped one.

#include <chrono>
#include <thread>

#include "daemons/fan-guardian/FanGuardianDaemon.hpp"
#include "generated/BuiltInCodeSigningKey.hpp"
#include "tests/daemons/fan-guardian/SimulatedFanMac.hpp"

using namespace zolvat;

int main(int argc, char** argv) {
    testing_daemons::SimulatedFanMac mac;
    auto kernelString = [&mac](std::string_view name) -> std::optional<std::string> {
        const auto found = mac.kernel.find(std::string(name));
        if (found == mac.kernel.end()) return std::nullopt;
        return found->second;
    };
    // Real time: the helper's requests carry the system clock's stamps.
    SMCFanRecoveryReadProbe probe({mac.smc->opener(), kernelString, &SystemClock::shared(),
                                   [](double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }});
    return runFanGuardian(std::move(probe), mac.identity(), builtInCodeSigningKeyDER(),
        std::vector<std::string>(argv + 1, argv + argc));
}
