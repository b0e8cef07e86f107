#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "app/brightness/DisplayBrightnessMonitor.hpp"
#include "core/brightness/DDCCIBrightnessCodec.hpp"
#include "platform/OwnerOnlyFileKeychain.hpp"
#include "platform/sim/SimulatedDDCCIBus.hpp"
#include "platform/sim/SimulatedDisplayParameters.hpp"
#include "platform/sim/SimulatedMac.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat {
namespace {

namespace fs = std::filesystem;
using platform::SimulatedDDCCIBus;
using ProbeCase = DDCCIExternalProbeState::Case;
using BootstrapState = DDCCIBrightnessRecoveryBootstrapState;

const std::string kDDCCIBoot = "boot-1700000000-12";

class DisplayBrightnessMonitorDDCCITests : public ::testing::Test {
protected:
    testing::TemporaryDirectory root{"zolvat-brightness-ddc"};
    fs::path support = root / "Application Support";
    ManualClock clock{Date(800'000'000.0)};
    MainLoop loop{clock};
    platform::SimulatedMac mac;
    platform::SimulatedDisplayParameters displays{mac};
    SimulatedDDCCIBus bus{mac};
    platform::OwnerOnlyFileKeychain keychain{root / "Keychain"};
    std::unique_ptr<DisplayBrightnessMonitor> monitor;

    void SetUp() override {
        ::chmod(root.path().c_str(), 0700);
        fs::create_directories(support);
        ::chmod(support.c_str(), 0700);
    }
    void startMonitor() {
        monitor = std::make_unique<DisplayBrightnessMonitor>(
            loop, clock,
            DisplayBrightnessMonitor::Platform{displays, mac.screenService(), mac.workspace(), &keychain, &bus,
                                               [this](double seconds) { clock.advance(seconds); }},
            std::nullopt, kDDCCIBoot, support);
        monitor->start([](int, int, bool) {});
    }
    // Lets the coordinators finish and their results reach the main thread.
    void settle() {
        for (int i = 0; i < 3; ++i) {
            monitor->ddcProbeCoordinator()->waitUntilIdle();
            monitor->ddcRecoveryObservationCoordinator()->waitUntilIdle();
            loop.runUntilIdle();
        }
    }
    // A DDC/CI journal naming the monitor, as a crash left it.
    DDCCIBrightnessRecoveryStore writeJournal(const SimulatedDDCCIBus::Monitor& m, std::uint16_t original, std::uint16_t target) {
        DDCCIBrightnessRecoveryBootstrap bootstrap(support, ::getuid(), ::getgid(), keychain);
        auto prepared = bootstrap.run(DDCCIBrightnessRecoveryBootstrapMode::prepareForControl, clock.now());
        const auto identity = prepared.environment->displayIdentity(m.vendor, m.product, m.serial);
        prepared.environment->store.write(
            DDCCIBrightnessRecoveryJournal(1, kDDCCIBoot, clock.now() - 10,
                                           {{*identity, original, target, m.maximum, DDCCIBrightnessRecoveryPhase::active, clock.now() - 20}}),
            std::nullopt, clock.now());
        return prepared.environment->store;
    }
    bool onlyReadsWereSent() const {
        if (!bus.writes().empty()) return false;
        for (const auto& request : bus.requests()) {
            if (request.sendBuffer != DDCCIBrightnessCodec::makeLuminanceReadRequest()) return false;
        }
        return true;
    }
};

TEST_F(DisplayBrightnessMonitorDDCCITests, ProbeAdmitsUniqueDisplaysAndRefusesTwins) {
    startMonitor();
    monitor->probeExternalDisplays();
    settle();
    EXPECT_EQ(monitor->fields().ddcProbeState.value(), (DDCCIExternalProbeState{ProbeCase::unavailable, 0}));

    const std::uint32_t id = bus.connect({0x10AC, 0xA0B1, 4242, 40, 100});
    loop.runUntilIdle();
    monitor->probeExternalDisplays();
    monitor->probeExternalDisplays();  // one probe at a time
    settle();
    EXPECT_EQ(monitor->fields().ddcProbeState.value(), (DDCCIExternalProbeState{ProbeCase::admitted, 1}));
    EXPECT_EQ(monitor->fields().ddcReadings.value(),
              (std::vector<DDCCIExternalBrightnessReading>{{id, 0.4, DDCCIBindingStrength::physicalIdentity}}));
    EXPECT_EQ(bus.requests().size(), 2u);

    bus.disconnect(id);
    bus.connect({0x10AC, 0xA0B1, 0, 40, 100});
    bus.connect({0x10AC, 0xA0B1, 0, 40, 100});
    loop.runUntilIdle();
    EXPECT_EQ(monitor->fields().ddcProbeState.value(), (DDCCIExternalProbeState{ProbeCase::idle, 0}));
    monitor->probeExternalDisplays();
    settle();
    EXPECT_EQ(monitor->fields().ddcProbeState.value(), (DDCCIExternalProbeState{ProbeCase::refused, 2}));
}

TEST_F(DisplayBrightnessMonitorDDCCITests, AProbeOvertakenByAScreenChangeIsDropped) {
    bus.connect({0x10AC, 0xA0B1, 4242, 40, 100});
    startMonitor();
    monitor->probeExternalDisplays();
    mac.post(platform::SimulatedMac::Notification::screenParametersDidChange);
    settle();
    EXPECT_EQ(monitor->fields().ddcProbeState.value(), (DDCCIExternalProbeState{ProbeCase::idle, 0}));
    EXPECT_TRUE(monitor->fields().ddcReadings.value().empty());
}

TEST_F(DisplayBrightnessMonitorDDCCITests, RecoveryClearsEntriesThatNeedNoWrite) {
    const SimulatedDDCCIBus::Monitor m{0x10AC, 0xA0B1, 4242, 30, 100};
    const auto store = writeJournal(m, 30, 70);
    bus.connect(m);
    loop.runUntilIdle();
    startMonitor();
    EXPECT_EQ(monitor->fields().ddcRecoveryBootstrapState.value(), BootstrapState::recoveryPending(1));
    settle();
    EXPECT_EQ(monitor->fields().ddcRecoveryBootstrapState.value(), BootstrapState::of(BootstrapState::Case::ready));
    EXPECT_EQ(store.load(clock.now()), std::nullopt);
    EXPECT_TRUE(onlyReadsWereSent());
}

TEST_F(DisplayBrightnessMonitorDDCCITests, RecoveryNeverWritesTheOriginalBackAndRetriesMissingDisplays) {
    const SimulatedDDCCIBus::Monitor m{0x10AC, 0xA0B1, 4242, 70, 100};
    const auto store = writeJournal(m, 30, 70);
    startMonitor();
    settle();
    EXPECT_EQ(monitor->fields().ddcRecoveryBootstrapState.value(), BootstrapState::recoveryPending(1));
    ASSERT_TRUE(monitor->ddcRecoverySchedulerState());
    EXPECT_EQ(monitor->ddcRecoverySchedulerState()->attempt, 1);
    EXPECT_TRUE(monitor->hasRecoveryTask());  // the timed retry

    // Plugged in while waiting: the display event pre-empts the timer; the system's value is
    // still shown, so the entry stays pending and nothing is written.
    bus.connect(m);
    loop.runUntilIdle();
    settle();
    EXPECT_EQ(monitor->fields().ddcRecoveryBootstrapState.value(), BootstrapState::recoveryPending(1));
    EXPECT_TRUE(store.load(clock.now()));
    EXPECT_FALSE(bus.requests().empty());
    EXPECT_TRUE(onlyReadsWereSent());
}

}  // namespace
}  // namespace zolvat
