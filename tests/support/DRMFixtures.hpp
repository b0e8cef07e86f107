#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/Bytes.hpp"

namespace zolvat::testing {

// An EDID base block announcing the manufacturer `vendor` ("DEL"), `product` and `serial`.
Bytes makeEDID(const std::string& vendor, std::uint16_t product, std::uint32_t serial);

struct FakeConnector {
    std::string name;  // "card0-HDMI-A-1"
    bool connected = true;
    bool enabled = true;
    std::optional<Bytes> edid;
    std::optional<int> ddcBus;  // the `ddc` link's /dev/i2c-N
};

// Writes a connector's folder into a fake /sys/class/drm, as the kernel lays it out.
void writeConnector(const std::filesystem::path& drmFolder, const FakeConnector& connector);

// The display identifier of the connector `name` under `drmFolder`; 0 when there is none.
std::uint32_t connectorDisplayID(const std::filesystem::path& drmFolder, const std::string& name);

}  // namespace zolvat::testing
