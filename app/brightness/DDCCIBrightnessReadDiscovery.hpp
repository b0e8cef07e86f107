#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/Clock.hpp"
#include "base/SerialQueue.hpp"
#include "core/brightness/DDCCIBrightnessChannelAdmission.hpp"
#include "core/brightness/DDCCIBrightnessRecoveryBootstrap.hpp"
#include "core/brightness/DDCCIBrightnessRecoveryScheduler.hpp"
#include "platform/DDCCIDisplayBus.hpp"

namespace zolvat {

// Finds the external displays, their framebuffers and I2C interfaces, and reads luminance. Its
// only I2C transaction is the luminance read: nothing here writes to a display.
class DDCCIBrightnessReadDiscovery {
public:
    struct Snapshot {
        std::uint64_t topologyGeneration = 0;
        Date capturedAt;
        std::map<std::uint32_t, DDCCIDisplayCandidate> displays;
        std::map<std::uint32_t, DDCCIBrightnessChannelAdmission> admissions;
        // Why buses of these displays could not be opened, as their bus says, each once.
        std::vector<std::string> unopenedBusReasons;
    };
    struct InterfaceHandle {
        DDCCIInterfaceCandidate candidate;
        std::uint32_t replyTransactionType = 1;
    };

    static constexpr std::size_t maximumDisplayCount = 32;
    static constexpr std::int64_t maximumInterfaceCount = 16;

    explicit DDCCIBrightnessReadDiscovery(platform::DDCCIDisplayBus& bus) : bus_(bus) {}

    std::vector<DDCCIDisplayCandidate> displayCandidates() const;
    std::vector<DDCCIFramebufferCandidate> framebufferCandidates() const;
    std::vector<InterfaceHandle> interfaceHandles(std::uint64_t framebufferRegistryID) const;
    // One read over an open connection; nothing on any failure, a parse error included.
    std::optional<DDCCIBrightnessReading> readLuminance(std::uint64_t interfaceRegistryID, std::uint32_t replyTransactionType) const;

    platform::DDCCIDisplayBus& bus() const { return bus_; }

private:
    platform::DDCCIDisplayBus& bus_;
};

// Runs complete read-only probes of the external displays on a queue of its own.
class DDCCIBrightnessReadProbeCoordinator {
public:
    using Sleep = std::function<void(double seconds)>;

    DDCCIBrightnessReadProbeCoordinator(platform::DDCCIDisplayBus& bus, const Clock& clock, Sleep sleep = {});

    // Synchronous; call on the coordinator's queue (or where blocking is fine).
    DDCCIBrightnessReadDiscovery::Snapshot probe(std::uint64_t topologyGeneration);
    // Runs `probe` on the queue and hands the snapshot to `done` there.
    void probeAsync(std::uint64_t topologyGeneration, std::function<void(DDCCIBrightnessReadDiscovery::Snapshot)> done);
    void waitUntilIdle() { queue_.waitUntilIdle(); }

private:
    DDCCIBrightnessReadDiscovery discovery_;
    const Clock& clock_;
    Sleep sleep_;
    SerialQueue queue_;
};

// Turns a probe into observations of the displays named in the DDC/CI recovery journal, with a
// read coordinator of its own so it never waits behind a user's probe.
class DDCCIBrightnessRecoveryObservationCoordinator {
public:
    DDCCIBrightnessRecoveryObservationCoordinator(platform::DDCCIDisplayBus& bus, const Clock& clock,
                                                  DDCCIBrightnessReadProbeCoordinator::Sleep sleep = {});

    std::vector<DDCCIBrightnessRecoveryObservation> observe(const DDCCIBrightnessRecoveryEnvironment& environment,
                                                            std::uint64_t topologyGeneration);
    void observeAsync(DDCCIBrightnessRecoveryEnvironment environment, std::uint64_t topologyGeneration,
                      std::function<void(std::vector<DDCCIBrightnessRecoveryObservation>)> done);
    void waitUntilIdle() { queue_.waitUntilIdle(); }

private:
    DDCCIBrightnessReadProbeCoordinator readCoordinator_;
    SerialQueue queue_;
};

}  // namespace zolvat
