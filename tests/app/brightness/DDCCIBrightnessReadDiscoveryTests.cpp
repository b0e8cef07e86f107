// The DDC/CI read discovery over the Linux I2C bus: the connectors of a fake DRM tree and a
// monitor answering at the I2C_RDWR ioctl, so the packets the discovery builds meet the wire.

#include "app/brightness/DDCCIBrightnessReadDiscovery.hpp"

#include <gtest/gtest.h>

#include "base/Clock.hpp"
#include "tests/support/FakeDDCCIConnectorBus.hpp"

namespace zolvat {
namespace {

class DDCCIBrightnessReadDiscoveryTests : public ::testing::Test {
protected:
    DDCCIBrightnessReadDiscoveryTests() {
        testing::writeConnector(fake.drm, {"card0-eDP-1", true, true, testing::makeEDID("BOE", 3, 0), 2});
        testing::writeTextFile(fake.devices / "i2c-2", "");
    }

    testing::FakeDDCCIConnectorBus fake{"zolvat-ddc-discovery"};
    testing::FakeDDCCIMonitor& monitor = fake.monitor;
    ManualClock clock{Date(800'000'000.0)};
    DDCCIBrightnessReadProbeCoordinator coordinator{fake.bus, clock, [this](double seconds) { clock.advance(seconds); }};
};

TEST_F(DDCCIBrightnessReadDiscoveryTests, AnExternalMonitorOnAConnectorsBusIsAdmittedWithItsLuminance) {
    const std::uint32_t dell = fake.monitorDisplayID();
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
    EXPECT_EQ(snapshot.admissions.at(fake.monitorDisplayID()).admitted(), nullptr);
}

}  // namespace
}  // namespace zolvat
