/*
 * Lists the display connectors of a DRM folder by combining what each entry's name, attribute
 * files, EDID and `ddc` link say. The type cut out of the entry name both filters out entries that
 * are no connectors and decides the built-in and DisplayPort flags. The remaining helpers turn a
 * failed read or a malformed value into an absent field, so one odd connector does not stop the
 * listing of the others.
 */
#include "platform/linux/DRMConnectors.hpp"

#include <array>
#include <charconv>
#include <string_view>
#include <system_error>

#include "base/Files.hpp"
#include "platform/linux/SysfsAttributes.hpp"

namespace zolvat::platform {

namespace {

constexpr std::array<std::uint8_t, 8> kEDIDHeader{0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
constexpr std::size_t kEDIDBlockBytes = 128;
// The base block and up to 255 extension blocks.
constexpr std::size_t kMaximumEDIDBytes = kEDIDBlockBytes * 256;

// Works from the last byte down, so the bytes 34 12 (hex) give 0x12 and then 0x1234. The caller
// must make sure that offset + count lies within the bytes.
std::uint32_t littleEndian(const Bytes& bytes, std::size_t offset, std::size_t count) {
    std::uint32_t value = 0;
    for (std::size_t i = count; i-- > 0;) value = (value << 8) | bytes[offset + i];
    return value;
}

// FNV-1a of the connector's name; 0 is kept free, as the system treats it as no display.
std::uint32_t displayIDForName(std::string_view name) {
    std::uint32_t hash = 2166136261u;
    for (char c : name) {
        hash ^= static_cast<std::uint8_t>(c);
        hash *= 16777619u;
    }
    return hash == 0 ? 1 : hash;
}

// "eDP" of "card0-eDP-1", "HDMI-A" of "card1-HDMI-A-2".
std::string_view connectorType(std::string_view name) {
    // In "card0-HDMI-A-2" the dashes that count are at 5 and 12, which leaves the 6 characters
    // from index 6. A name with fewer than two dashes gives an empty type.
    auto first = name.find('-');
    auto last = name.rfind('-');
    if (first == std::string_view::npos || last == first) return {};
    return name.substr(first + 1, last - first - 1);
}

std::optional<int> ddcBusNumber(const std::filesystem::path& connector) {
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(connector / "ddc", error).filename().string();
    if (error || !target.starts_with("i2c-")) return std::nullopt;
    int number = 0;
    const char* digits = target.data() + 4;
    auto [end, failure] = std::from_chars(digits, target.data() + target.size(), number);
    // The whole rest must be a number: "i2c-4" gives 4, while "i2c-" and "i2c-4x" give nothing.
    if (failure != std::errc() || end != target.data() + target.size()) return std::nullopt;
    return number;
}

std::optional<EDIDIdentity> readIdentity(const std::filesystem::path& connector) {
    try {
        return parseEDIDIdentity(Files::readFile(connector / "edid", kMaximumEDIDBytes));
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

}  // namespace

std::optional<EDIDIdentity> parseEDIDIdentity(const Bytes& edid) {
    // The length is tested first, so that the header comparison and the reads up to byte 15 stay
    // within the data.
    if (edid.size() < kEDIDBlockBytes || !std::equal(kEDIDHeader.begin(), kEDIDHeader.end(), edid.begin())) {
        return std::nullopt;
    }
    // Bytes 12 34 (hex) at offset 8 become 0x1234 here; the same bytes at offset 10 would become
    // 0x3412.
    return EDIDIdentity{static_cast<std::uint32_t>(edid[8] << 8 | edid[9]), littleEndian(edid, 10, 2),
                        littleEndian(edid, 12, 4)};
}

std::vector<DRMConnector> readDRMConnectors(const std::filesystem::path& drmFolder) {
    std::vector<DRMConnector> connectors;
    for (const auto& entry : sysfs::entries(drmFolder, "card")) {
        const std::string name = entry.filename().string();
        // A view into `name`, which therefore has to outlive it and must not be moved into the
        // connector.
        const std::string_view type = connectorType(name);
        // "card0" itself and its render nodes are no connectors.
        if (type.empty()) continue;
        DRMConnector connector;
        connector.name = name;
        connector.displayID = displayIDForName(name);
        connector.isBuiltin = type == "eDP" || type == "LVDS" || type == "DSI";
        connector.isDisplayPort = type == "DP" || type == "eDP";
        // A missing attribute compares unequal to the text, so it reads as not connected, and
        // likewise below as not enabled.
        connector.isConnected = sysfs::readAttribute(entry / "status") == "connected";
        connector.isEnabled = sysfs::readAttribute(entry / "enabled") == "enabled";
        if (connector.isConnected) connector.identity = readIdentity(entry);
        connector.ddcBusNumber = ddcBusNumber(entry);
        connectors.push_back(std::move(connector));
    }
    return connectors;
}

}  // namespace zolvat::platform
