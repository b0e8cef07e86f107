#pragma once

// The kernel's display connectors (/sys/class/drm/card<N>-<type>-<index>): whether a display is
// attached and lit, its identity from the EDID it sent, and the I2C bus its DDC lines are on.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/Bytes.hpp"

namespace zolvat::platform {

// The identity a display announces in its EDID base block, in the numbers the system's display
// lists use: the manufacturer's three-letter code as its big-endian 16-bit word, the product
// code and the serial number as the block stores them (little-endian).
struct EDIDIdentity {
    std::uint32_t vendorNumber = 0;
    std::uint32_t modelNumber = 0;
    std::uint32_t serialNumber = 0;
    bool operator==(const EDIDIdentity&) const = default;
};

// Nothing when `edid` is not an EDID base block (too short or a wrong header).
std::optional<EDIDIdentity> parseEDIDIdentity(const Bytes& edid);

struct DRMConnector {
    std::string name;  // "card0-eDP-1"
    // Stable for the connector across hot-plugs and restarts: derived from its name.
    std::uint32_t displayID = 0;
    // A panel built into the machine: an eDP, LVDS or DSI connector.
    bool isBuiltin = false;
    bool isDisplayPort = false;
    bool isConnected = false;
    // Driven (lit) by the graphics driver.
    bool isEnabled = false;
    std::optional<EDIDIdentity> identity;
    // N of the /dev/i2c-N its `ddc` link leads to.
    std::optional<int> ddcBusNumber;
    bool operator==(const DRMConnector&) const = default;
};

// Every connector under `drmFolder`, in name order; none when the folder cannot be listed.
std::vector<DRMConnector> readDRMConnectors(const std::filesystem::path& drmFolder);

}  // namespace zolvat::platform
