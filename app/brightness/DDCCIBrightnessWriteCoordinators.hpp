#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "app/brightness/DDCCIBrightnessReadDiscovery.hpp"
#include "base/Clock.hpp"
#include "core/brightness/DDCCIBrightnessControlAdmission.hpp"
#include "core/brightness/DDCCIBrightnessRecoveryActuator.hpp"
#include "platform/DDCCIDisplayBus.hpp"

namespace zolvat {

// The write side of DDC/CI on the displays' buses: qualifies a control channel by a reversible
// test write and applies a luminance through it. Each operation finds the channel's display,
// framebuffer and interface as the bus shows them now, holds one connection to the interface for
// its reads and writes, and runs alone on this instance.
class DDCCIBrightnessControlCoordinator {
public:
    DDCCIBrightnessControlCoordinator(platform::DDCCIDisplayBus& bus, const Clock& clock) : discovery_(bus), clock_(clock) {}

    DDCCIBrightnessControlQualification qualify(const AdmittedDDCCIBrightnessReadChannel& channel,
                                                std::uint64_t topologyGeneration);
    DDCCIBrightnessControlApplication apply(std::uint16_t target, const DDCCIBrightnessReading& expected,
                                            const AdmittedDDCCIBrightnessControlChannel& channel,
                                            std::uint64_t topologyGeneration);

private:
    DDCCIBrightnessReadDiscovery discovery_;
    const Clock& clock_;
    std::mutex operation_;
};

// Both stages of one journaled restoration: the admission and, when admitted, the restoration.
struct DDCCIBrightnessRecoveryActuation {
    DDCCIBrightnessRecoveryActuatorAdmission admission;
    std::optional<DDCCIBrightnessRecoveryActuationResult> result;
};

// Writes a journal entry's original luminance back to its display on the display's bus: admits
// the entry against a fresh read channel and the display's identity as the bus shows it now, then
// restores through one connection to the interface. Runs alone on this instance.
class DDCCIBrightnessRecoveryActuatorCoordinator {
public:
    DDCCIBrightnessRecoveryActuatorCoordinator(platform::DDCCIDisplayBus& bus, const Clock& clock)
        : discovery_(bus), clock_(clock) {}

    DDCCIBrightnessRecoveryActuation actuate(const DDCCIBrightnessRecoveryJournal& journal,
                                             const DDCCIBrightnessRecoveryEntry& entry,
                                             const std::optional<std::string>& currentBootIdentifier,
                                             const Bytes& installationKey,
                                             const AdmittedDDCCIBrightnessReadChannel& readChannel,
                                             std::uint64_t topologyGeneration);

private:
    DDCCIBrightnessReadDiscovery discovery_;
    const Clock& clock_;
    std::mutex operation_;
};

}  // namespace zolvat
