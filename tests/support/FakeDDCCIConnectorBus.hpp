#pragma once

#include <filesystem>
#include <string>

#include "platform/linux/I2CDDCCIDisplayBus.hpp"
#include "tests/support/DRMFixtures.hpp"
#include "tests/support/FakeDDCCIMonitor.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat::testing {

// The Linux DDC/CI bus over a fake DRM tree whose connector "card0-HDMI-A-1" shows an external
// monitor ("DEL", product 0xA0C4, serial 77) on /dev/i2c-7; the monitor answers at the ioctl, and
// the reply delays are noted, not waited.
struct FakeDDCCIConnectorBus {
    explicit FakeDDCCIConnectorBus(const std::string& prefix) : folder(prefix) {
        writeConnector(drm, {"card0-HDMI-A-1", true, true, makeEDID("DEL", 0xA0C4, 77), 7});
        std::filesystem::create_directories(devices);
        writeTextFile(devices / "i2c-7", "");
    }
    std::uint32_t monitorDisplayID() const { return connectorDisplayID(drm, "card0-HDMI-A-1"); }

    TemporaryDirectory folder;
    const std::filesystem::path drm = folder / "drm";
    const std::filesystem::path devices = folder / "dev";
    FakeDDCCIMonitor monitor;
    platform::I2CDDCCIDisplayBus bus{drm, devices,
                                     [this](int, unsigned long request, void* argument) { return monitor.control(request, argument); },
                                     [this](std::chrono::milliseconds delay) { monitor.waits.push_back(delay); }};
};

}  // namespace zolvat::testing
