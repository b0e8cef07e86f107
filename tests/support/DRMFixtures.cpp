/*
 * Makes fake display connectors on disk and looks up their identifiers. A test passes makeEDID()'s
 * block in a FakeConnector to writeConnector(), then asks connectorDisplayID(), which reads the
 * folder through the platform's own reader and so gets the identifier that reader assigns.
 */
#include "tests/support/DRMFixtures.hpp"

#include "platform/linux/DRMConnectors.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat::testing {

// `vendor` has to be three capital letters, as each is packed by its distance from '@'.
Bytes makeEDID(const std::string& vendor, std::uint16_t product, std::uint32_t serial) {
    Bytes edid(128, 0);
    const Bytes header{0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    std::copy(header.begin(), header.end(), edid.begin());
    // Three letters of five bits each, 'A' being 1.
    const unsigned code = (unsigned(vendor[0] - '@') << 10) | (unsigned(vendor[1] - '@') << 5) | unsigned(vendor[2] - '@');
    // "DEL" gives 4, 5 and 12, so 0x10AC, stored high byte first; product and serial go low byte
    // first.
    edid[8] = static_cast<std::uint8_t>(code >> 8);
    edid[9] = static_cast<std::uint8_t>(code & 0xFF);
    edid[10] = static_cast<std::uint8_t>(product & 0xFF);
    edid[11] = static_cast<std::uint8_t>(product >> 8);
    for (int i = 0; i < 4; ++i) edid[12 + i] = static_cast<std::uint8_t>(serial >> (8 * i));
    return edid;
}

void writeConnector(const std::filesystem::path& drmFolder, const FakeConnector& connector) {
    const std::filesystem::path folder = drmFolder / connector.name;
    std::filesystem::create_directories(folder);
    writeTextFile(folder / "status", connector.connected ? "connected\n" : "disconnected\n");
    writeTextFile(folder / "enabled", connector.enabled ? "enabled\n" : "disabled\n");
    writeTextFile(folder / "edid", connector.edid ? std::string(connector.edid->begin(), connector.edid->end()) : "");
    // An old link would make creating the new one fail, and would outlive a rewrite without a bus.
    std::filesystem::remove(folder / "ddc");
    if (connector.ddcBus) {
        std::filesystem::create_directory_symlink(
            "../../../i2c-" + std::to_string(*connector.ddcBus), folder / "ddc");
    }
}

std::uint32_t connectorDisplayID(const std::filesystem::path& drmFolder, const std::string& name) {
    for (const auto& connector : platform::readDRMConnectors(drmFolder)) {
        if (connector.name == name) return connector.displayID;
    }
    return 0;
}

}  // namespace zolvat::testing
