#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/DDCCIDisplayBus.hpp"
#include "platform/sim/SimulatedMac.hpp"

namespace zolvat::platform {

// The external monitors of the simulated Mac on their DDC/CI buses: each connected monitor sits
// on its own framebuffer with one I2C interface and answers luminance reads.
class SimulatedDDCCIBus final : public DDCCIDisplayBus {
public:
    struct Monitor {
        std::uint32_t vendor = 0x10AC;
        std::uint32_t product = 0xA0B1;
        std::uint32_t serial = 0;
        std::uint16_t luminance = 50;
        std::uint16_t maximum = 100;
        bool answers = true;
        bool acceptsWrites = true;
        // Why the user may not open this monitor's bus; none: it opens.
        std::optional<std::string> openRefusal = std::nullopt;
    };

    // The value a DDC/CI luminance set frame carries; nothing for any other frame.
    static std::optional<std::uint16_t> luminanceSetValue(const Bytes& frame);

    explicit SimulatedDDCCIBus(SimulatedMac& mac);

    // Connects a monitor to the simulated Mac (posting the screen-parameters notification) and
    // returns its display identifier.
    std::uint32_t connect(Monitor monitor);
    void disconnect(std::uint32_t displayID);
    void setLuminance(std::uint32_t displayID, std::uint16_t luminance);
    // Every I2C request sent so far (the discovery sends only reads).
    std::vector<DDCCII2CRequest> requests() const;
    // Every frame written so far, in order.
    std::vector<Bytes> writes() const;
    std::uint16_t luminance(std::uint32_t displayID) const;

    std::optional<std::vector<DDCCIOnlineDisplay>> onlineDisplays() const override;
    std::optional<std::vector<DDCCIFramebufferService>> framebuffers() const override;
    std::optional<std::int64_t> i2cInterfaceCount(std::uint64_t framebufferRegistryID) const override;
    std::optional<DDCCII2CInterfaceService> i2cInterface(std::uint64_t framebufferRegistryID, std::uint32_t bus) const override;
    bool openInterface(std::uint64_t interfaceRegistryID) override;
    DDCCII2CResult sendRequest(std::uint64_t interfaceRegistryID, const DDCCII2CRequest& request) override;
    // A monitor that accepts writes takes a valid luminance set frame within its range.
    bool sendWrite(std::uint64_t interfaceRegistryID, std::uint32_t address, const Bytes& frame) override;
    void closeInterface(std::uint64_t interfaceRegistryID) override;
    std::optional<std::string> unavailableReason(std::uint64_t interfaceRegistryID) const override;

    static std::uint64_t framebufferID(std::uint32_t displayID) { return 0x300000000ULL + displayID; }
    static std::uint64_t interfaceID(std::uint32_t displayID) { return 0x400000000ULL + displayID; }

private:
    SimulatedMac& mac_;
    mutable std::mutex mutex_;
    std::map<std::uint32_t, Monitor> monitors_;
    std::vector<DDCCII2CRequest> requests_;
    std::vector<Bytes> writes_;
};

}  // namespace zolvat::platform
