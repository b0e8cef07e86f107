// The DDC/CI read discovery over the Linux I2C bus: the connectors of a fake DRM tree and a
// monitor answering at the I2C_RDWR ioctl, so the packets the discovery builds meet the wire.

#include "app/brightness/DDCCIBrightnessReadDiscovery.hpp"

#include <gtest/gtest.h>

#include "base/Clock.hpp"
#include "platform/linux/I2CDDCCIDisplayBus.hpp"
#include "tests/support/DRMFixtures.hpp"
#include "tests/support/FakeDDCCIMonitor.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat {
namespace {

class DDCCIBrightnessReadDiscoveryTests : public ::testing::Test {
protected:
    DDCCIBrightnessReadDiscoveryTests() {
        testing::writeConnector(drm, {"card0-eDP-1", true, true, testing::makeEDID("BOE", 3, 0), 2});
        testing::writeConnector(drm, {"card0-HDMI-A-1", true, true, testing::makeEDID("DEL", 0xA0C4, 77), 7});
        std::filesystem::create_directories(devices);
        testing::writeTextFile(devices / "i2c-7", "");
        testing::writeTextFile(devices / "i2c-2", "");
    }

    testing::TemporaryDirectory folder{"zolvat-ddc-discovery"};
    const std::filesystem::path drm = folder / "drm";
    const std::filesystem::path devices = folder / "dev";
    testing::FakeDDCCIMonitor monitor;
    platform::I2CDDCCIDisplayBus bus{drm, devices,
                                     [this](int, unsigned long request, void* argument) { return monitor.control(request, argument); },
                                     [](std::chrono::milliseconds) {}};
    ManualClock clock{Date(800'000'000.0)};
    DDCCIBrightnessReadProbeCoordinator coordinator{bus, clock, [this](double seconds) { clock.advance(seconds); }};
};

TEST_F(DDCCIBrightnessReadDiscoveryTests, AnExternalMonitorOnAConnectorsBusIsAdmittedWithItsLuminance) {
    const std::uint32_t dell = testing::connectorDisplayID(drm, "card0-HDMI-A-1");
    const DDCCIBrightnessReadDiscovery::Snapshot snapshot = coordinator.probe(1);
    ASSERT_EQ(snapshot.admissions.size(), 1u);  // the built-in panel is never probed
    const AdmittedDDCCIBrightnessReadChannel* channel = snapshot.admissions.at(dell).admitted();
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(std::tuple(channel->vendorID, channel->productID, channel->serialNumber), std::tuple(0x10ACu, 0xA0C4u, 77u));
    EXPECT_EQ(channel->interfaceRegistryID, 8u);
    EXPECT_EQ(channel->currentValue, 42);
    EXPECT_EQ(channel->maximumValue, 100);
    // Two reads, each a write and a read at the monitor's DDC/CI address.
    ASSERT_EQ(monitor.messages.size(), 4u);
    for (const auto& message : monitor.messages) EXPECT_EQ(message.address, 0x37);
}

TEST_F(DDCCIBrightnessReadDiscoveryTests, AMonitorThatDoesNotAnswerIsNotAdmitted) {
    monitor.refusesReads = true;
    const DDCCIBrightnessReadDiscovery::Snapshot snapshot = coordinator.probe(1);
    EXPECT_EQ(snapshot.admissions.at(testing::connectorDisplayID(drm, "card0-HDMI-A-1")).admitted(), nullptr);
}

}  // namespace
}  // namespace zolvat
