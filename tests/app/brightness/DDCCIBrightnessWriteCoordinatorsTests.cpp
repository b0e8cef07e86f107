// The DDC/CI write coordinators on the displays' buses: control over the Linux I2C bus of a fake
// DRM tree with a monitor answering at the I2C_RDWR ioctl (the frames meet the wire as the kernel
// takes them), and recovery actuation over the simulated bus.

#include "app/brightness/DDCCIBrightnessWriteCoordinators.hpp"

#include <gtest/gtest.h>

#include "base/Clock.hpp"
#include "core/brightness/DDCCIBrightnessCodec.hpp"
#include "platform/sim/SimulatedDDCCIBus.hpp"
#include "platform/sim/SimulatedMac.hpp"
#include "tests/support/FakeDDCCIConnectorBus.hpp"

namespace zolvat {
namespace {

using MonitorMessage = testing::FakeDDCCIMonitor::Message;
using Failure = DDCCIBrightnessControlFailure;

// Order of members matters: monitor and bus refer into fake, and the probe and the coordinator are
// built from bus and clock.
class DDCCIBrightnessControlCoordinatorTests : public ::testing::Test {
protected:
    DDCCIBrightnessControlCoordinatorTests() { monitor.luminance = 50; }
    // Clears the probe's own traffic, so that later checks see only what the coordinator sent. The
    // channel is copied out because the snapshot is local, and the monitor has to be admitted or
    // the dereference is invalid.
    AdmittedDDCCIBrightnessReadChannel readChannel() {
        const auto snapshot = probe.probe(kGeneration);
        monitor.messages.clear();
        return *snapshot.admissions.at(fake.monitorDisplayID()).admitted();
    }
    // The luminance values written to the monitor, in order.
    std::vector<std::uint16_t> valuesWritten() const {
        std::vector<std::uint16_t> values;
        for (const auto& message : monitor.messages) {
            // Both conditions are needed: a luminance read request is also a write message but
            // doesn't parse as a set, and a message that reads is no value sent to the monitor.
            if (auto value = platform::SimulatedDDCCIBus::luminanceSetValue(message.bytes); value && !message.read) {
                values.push_back(*value);
            }
        }
        return values;
    }

    static constexpr std::uint64_t kGeneration = 4;
    testing::FakeDDCCIConnectorBus fake{"zolvat-ddc-control"};
    testing::FakeDDCCIMonitor& monitor = fake.monitor;
    platform::I2CDDCCIDisplayBus& bus = fake.bus;
    ManualClock clock{Date(800'000'000.0)};
    // The pauses the probe asks for move the manual clock, so they take no real time.
    DDCCIBrightnessReadProbeCoordinator probe{bus, clock, [this](double seconds) { clock.advance(seconds); }};
    DDCCIBrightnessControlCoordinator coordinator{bus, clock};
};

TEST_F(DDCCIBrightnessControlCoordinatorTests, QualificationTestWritesOnTheWireAndApplicationSetsTheTarget) {
    const DDCCIBrightnessControlQualification qualification = coordinator.qualify(readChannel(), kGeneration);
    const AdmittedDDCCIBrightnessControlChannel* channel = qualification.admitted();
    ASSERT_NE(channel, nullptr);
    // From 50, qualification tries 53 and then puts 50 back, so the user's brightness is unchanged
    // afterwards.
    EXPECT_EQ(valuesWritten(), (std::vector<std::uint16_t>{53, 50}));
    // The test write goes to the display's 7-bit address as the exact set frame.
    const MonitorMessage testWrite{0x37, false, DDCCIBrightnessCodec::makeLuminanceWriteRequest(53, 100)};
    EXPECT_NE(std::find(monitor.messages.begin(), monitor.messages.end(), testWrite), monitor.messages.end());
    EXPECT_EQ(monitor.luminance, 50);

    clock.advance(60);
    // Drops the 53 and 50 of the qualification, leaving the application's write alone in the list.
    monitor.messages.clear();
    EXPECT_EQ(coordinator.apply(70, {50, 100}, *channel, kGeneration), DDCCIBrightnessControlApplication::succeeded(70));
    EXPECT_EQ(valuesWritten(), std::vector<std::uint16_t>{70});
    EXPECT_EQ(monitor.luminance, 70);

    // A display that takes the frame but keeps its value is put back and reported as such.
    monitor.ignoresSets = true;
    // The monitor still shows 70 when it is read back after the request for 20, hence the
    // mismatch.
    EXPECT_EQ(coordinator.apply(20, {70, 100}, *channel, kGeneration),
              DDCCIBrightnessControlApplication::failed(Failure::readbackMismatch, true));
}

TEST_F(DDCCIBrightnessControlCoordinatorTests, AChannelWhosePathIsGoneIsRefusedWithoutTouchingTheBus) {
    const AdmittedDDCCIBrightnessReadChannel channel = readChannel();
    // The connector is still there at this point; a generation other than the channel's is enough
    // for a refusal.
    EXPECT_EQ(*coordinator.qualify(channel, kGeneration + 1).refused(), (DDCCIBrightnessControlRefusal{Failure::topologyChanged, true}));

    // Qualified while the monitor is still connected, so the calls below hold a channel that was
    // valid once.
    const AdmittedDDCCIBrightnessControlChannel control = *coordinator.qualify(channel, kGeneration).admitted();
    std::filesystem::remove_all(fake.drm / "card0-HDMI-A-1");  // unplugged
    monitor.messages.clear();
    EXPECT_EQ(*coordinator.qualify(channel, kGeneration).refused(), (DDCCIBrightnessControlRefusal{Failure::topologyChanged, true}));
    EXPECT_EQ(coordinator.apply(60, {50, 100}, control, kGeneration),
              DDCCIBrightnessControlApplication::failed(Failure::topologyChanged, true));
    // The target and the channel's age are still judged first.
    EXPECT_EQ(coordinator.apply(101, {50, 100}, control, kGeneration),
              DDCCIBrightnessControlApplication::failed(Failure::invalidTarget, true));
    // The target of 60 is valid again, so it is the age of 601 seconds that is reported, ahead of
    // the missing connector.
    clock.advance(601);
    EXPECT_EQ(coordinator.apply(60, {50, 100}, control, kGeneration),
              DDCCIBrightnessControlApplication::failed(Failure::qualificationExpired, true));
    EXPECT_TRUE(monitor.messages.empty());
}

class DDCCIBrightnessRecoveryActuatorCoordinatorTests : public ::testing::Test {
protected:
    static constexpr std::uint64_t kGeneration = 2;
    inline static const std::string kBoot = "boot-1700000000-12";

    // The system set the monitor to 41 over an original 30; the journal says so.
    DDCCIBrightnessRecoveryActuatorCoordinatorTests() {
        display = bus.connect(monitor);
        // The identity is a keyed hash over vendor, product and serial, so actuate() has to pass
        // this same key for the display to match. The times run in order: the entry is 20 seconds
        // old, the journal 10.
        entry = {*DDCCIDisplayRecoveryIdentity::hmacSHA256(monitor.vendor, monitor.product, monitor.serial, key), 30, 41,
                 100, DDCCIBrightnessRecoveryPhase::active, clock.now() - 20};
        journal = DDCCIBrightnessRecoveryJournal(1, kBoot, clock.now() - 10, {entry});
    }
    // Probes anew on each call, so the channel describes the monitor connected at that moment. The
    // display member has to hold its current ID, or the lookup throws.
    DDCCIBrightnessRecoveryActuation actuate() {
        const auto snapshot = probe.probe(kGeneration);
        return coordinator.actuate(journal, entry, kBoot, key, *snapshot.admissions.at(display).admitted(), kGeneration);
    }

    platform::SimulatedMac mac;
    platform::SimulatedDDCCIBus bus{mac};
    // The description handed to connect(). Tests change it between a disconnect and the next
    // connect, and store the new ID in display.
    platform::SimulatedDDCCIBus::Monitor monitor{.serial = 9001, .luminance = 41, .maximum = 100};
    std::uint32_t display = 0;
    const Bytes key = Bytes(32, 0x5A);
    ManualClock clock{Date(800'000'000.0)};
    DDCCIBrightnessReadProbeCoordinator probe{bus, clock, [this](double seconds) { clock.advance(seconds); }};
    DDCCIBrightnessRecoveryActuatorCoordinator coordinator{bus, clock};
    DDCCIBrightnessRecoveryEntry entry;
    DDCCIBrightnessRecoveryJournal journal;
};

TEST_F(DDCCIBrightnessRecoveryActuatorCoordinatorTests, TheOriginalValueIsWrittenBackToTheJournaledDisplay) {
    const DDCCIBrightnessRecoveryActuation actuation = actuate();
    ASSERT_NE(actuation.admission.admitted(), nullptr);
    EXPECT_EQ(actuation.result, DDCCIBrightnessRecoveryActuationResult::of(DDCCIBrightnessRecoveryActuationResult::Case::restored));
    // Exactly one frame is sent, carrying the original 30 and not the 41 the system had set.
    EXPECT_EQ(bus.writes(), std::vector<Bytes>{DDCCIBrightnessCodec::makeLuminanceWriteRequest(30, 100)});
    EXPECT_EQ(bus.luminance(display), 30);
}

TEST_F(DDCCIBrightnessRecoveryActuatorCoordinatorTests, ARefusedWriteIsRetryableAndAnotherDisplayIsNotAdmitted) {
    bus.disconnect(display);
    // Refuses writes only: the probe still reads the monitor and admits it, so the failure arises
    // at the write itself.
    monitor.acceptsWrites = false;
    display = bus.connect(monitor);
    const DDCCIBrightnessRecoveryActuation refused = actuate();
    EXPECT_EQ(refused.result, DDCCIBrightnessRecoveryActuationResult::failed(DDCCIBrightnessRecoveryActuatorFailure::writeRejected, true));
    EXPECT_EQ(bus.luminance(display), 41);

    // Another monitor of the same model: its identity is not the journal's, and nothing is written.
    bus.disconnect(display);
    // Only the serial differs, which is enough to change the hash and so the identity.
    monitor.serial = 9002;
    display = bus.connect(monitor);
    // Compared with a count taken here instead of zero, so it doesn't matter whether the refused
    // write above was logged.
    const std::size_t writesBefore = bus.writes().size();
    const DDCCIBrightnessRecoveryActuation other = actuate();
    EXPECT_EQ(other.admission.refusal(), DDCCIBrightnessRecoveryActuatorFailure::displayIdentityChanged);
    // Refused at admission, so there is no actuation result at all, unlike the rejected write,
    // which has a failed one.
    EXPECT_EQ(other.result, std::nullopt);
    EXPECT_EQ(bus.writes().size(), writesBefore);
}

}  // namespace
}  // namespace zolvat
