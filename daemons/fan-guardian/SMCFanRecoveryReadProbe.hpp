#pragma once

// The fan guardian's read-only probe of the fan keys: two passes half a second apart, handed to
// the core's read qualification or shape discovery. It never writes a key.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/Clock.hpp"
#include "core/fan/FanGuardianProtocol.hpp"
#include "core/fan/FanRecoveryReadQualification.hpp"
#include "core/fan/FanRecoveryShapeDiscoveryReport.hpp"
#include "platform/SMCConnection.hpp"

namespace zolvat {

class SMCFanRecoveryReadProbe {
public:
    struct Result {
        FanGuardianRecoveryReadState state = FanGuardianRecoveryReadState::notProbed;
        std::optional<FanRecoveryReadQualification> qualification;  // only when candidateReadQualified

        bool operator==(const Result&) const = default;
    };

    // What the probe reads through: the SMC, the kernel's named texts, the time and a pause.
    struct Environment {
        platform::SMCConnectionOpener openSMC;
        std::function<std::optional<std::string>(std::string_view)> kernelString;
        const Clock* clock = nullptr;
        std::function<void(double seconds)> sleep;
    };

    // The host's SMC, "hw.model" and "kern.osversion", the system clock and a real pause.
    static Environment hostEnvironment();

    explicit SMCFanRecoveryReadProbe(Environment environment);

    // Blocks for about half a second plus the reads; never throws.
    Result readQualification() const;

    // The fan key shape of this machine, reported for the hardware helper of build `helperBuild`
    // that relays it, or none when any read or the discovery fails. Blocking.
    std::optional<FanRecoveryShapeDiscoveryReport> discoverShape(const std::string& helperBuild) const;

private:
    Environment environment_;
};

}  // namespace zolvat
