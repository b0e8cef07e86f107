#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "app/brightness/DisplayBrightnessMonitor.hpp"
#include "core/brightness/DDCCIBrightnessCodec.hpp"
#include "platform/sim/SimulatedDDCCIBus.hpp"
#include "platform/sim/SimulatedDisplayParameters.hpp"
#include "platform/sim/SimulatedMac.hpp"
#include "tests/support/SwitchableKeychain.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/WaitUntil.hpp"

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
    testing::SwitchableKeychain keychain{root / "Keychain"};
    std::unique_ptr<DisplayBrightnessMonitor> monitor;

    void SetUp() override {
        ::chmod(root.path().c_str(), 0700);
        fs::create_directories(support);
        ::chmod(support.c_str(), 0700);
    }
    // Starts the monitor; its installation key's read runs off the main loop.
    void startMonitorReadingTheKey() {
        // The one before goes first: its going cancels the keychain's waits, the new read's too.
        monitor.reset();
        monitor = std::make_unique<DisplayBrightnessMonitor>(
            loop, clock,
            DisplayBrightnessMonitor::Platform{displays, mac.screenService(), mac.workspace(), &keychain, &bus,
                                               [this](double seconds) { clock.advance(seconds); }},
            std::nullopt, kDDCCIBoot, support);
        monitor->start([](int, int, bool) {});
    }
    void startMonitor() {
        startMonitorReadingTheKey();
        waitForTheKeysRead();
    }
    void waitForTheKeysRead() {
        ASSERT_TRUE(testing::waitUntil([&] {
            loop.runUntilIdle();
            return !monitor->isWaitingForInstallationKey();
        }));
    }
    std::optional<Bytes> storedKey() {
        std::optional<Bytes> key;
        keychain.copyData(DDCCIBrightnessInstallationKeyStore::baseQuery(), key);
        return key;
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

// A bus the user may not open refuses its display with the bus's reason, said once however many
// displays it refuses; a display whose bus opens is read as before, and its reason goes with it.
TEST_F(DisplayBrightnessMonitorDDCCITests, AProbeRefusedByABusThatMayNotBeOpenedSaysWhy) {
    const std::string reason = "/dev/i2c-4 may not be opened by this user (Permission denied)";
    SimulatedDDCCIBus::Monitor refused{0x10AC, 0xA0B1, 4242, 40, 100};
    refused.openRefusal = reason;
    SimulatedDDCCIBus::Monitor twin = refused;
    twin.serial = 4343;
    const std::uint32_t first = bus.connect(refused);
    const std::uint32_t second = bus.connect(twin);
    startMonitor();
    monitor->probeExternalDisplays();
    settle();
    EXPECT_EQ(monitor->fields().ddcProbeState.value(), (DDCCIExternalProbeState{ProbeCase::refused, 2, {reason}}));
    EXPECT_TRUE(bus.requests().empty());

    bus.disconnect(first);
    bus.disconnect(second);
    bus.connect({0x10AC, 0xA0B1, 4242, 40, 100});
    loop.runUntilIdle();
    monitor->probeExternalDisplays();
    settle();
    EXPECT_EQ(monitor->fields().ddcProbeState.value(), (DDCCIExternalProbeState{ProbeCase::admitted, 1}));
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
    // The key's read is waited for on the loop, so the observation it starts may already have
    // cleared the entry by the time the start returns: only the outcome is looked at.
    startMonitor();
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

// The key's read may wait for the keychain's unlock prompt: it waits off the main loop, and a read
// that fails or never answers leaves recovery locked, never taken for a missing key (a new key
// would orphan the evidence). Once the keychain answers, the next wake of the displays reads it.
TEST_F(DisplayBrightnessMonitorDDCCITests, AKeyTheKeychainDoesNotGiveLocksRecoveryAndIsNeverReplaced) {
    const SimulatedDDCCIBus::Monitor m{0x10AC, 0xA0B1, 4242, 30, 100};
    const auto store = writeJournal(m, 30, 70);
    const auto journal = store.load(clock.now());
    const std::optional<Bytes> key = storedKey();
    ASSERT_TRUE(key);
    bus.connect(m);
    loop.runUntilIdle();

    struct Case {
        const char* name;
        std::function<void()> refuse;
        std::function<void()> passTheLimit;
    };
    const std::vector<Case> cases{
        {"an unlock prompt nobody answers", [&] { keychain.holdReads(true); }, [&] {
             ASSERT_TRUE(testing::waitUntil([&] { return keychain.heldCalls() == 1; }));
             EXPECT_EQ(monitor->fields().ddcRecoveryBootstrapState.value(),
                       BootstrapState::of(BootstrapState::Case::waitingForInstallationKey));
             // The loop goes on meanwhile; the read ends at its time limit.
             loop.advance(DisplayBrightnessMonitor::installationKeyTimeLimit.count() - 1);
             EXPECT_TRUE(monitor->isWaitingForInstallationKey());
             loop.advance(1);
         }},
        {"a keychain error", [&] { keychain.failCopy = platform::KeychainStatusCode::ioError; }, [] {}},
        {"a key reported missing", [&] { keychain.failCopy = platform::KeychainStatusCode::itemNotFound; }, [] {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t requestsBefore = bus.requests().size();
        c.refuse();
        startMonitorReadingTheKey();
        c.passTheLimit();
        waitForTheKeysRead();
        settle();
        EXPECT_EQ(monitor->fields().ddcRecoveryBootstrapState.value(), BootstrapState::installationKeyUnavailable(true));
        EXPECT_FALSE(monitor->ddcRecoveryEnvironment());
        EXPECT_EQ(bus.requests().size(), requestsBefore);
        EXPECT_EQ(store.load(clock.now()), journal);

        // The keychain answers again: the displays' next wake reads the key, and recovery goes on.
        keychain.holdReads(false);
        keychain.failCopy.reset();
        EXPECT_EQ(storedKey(), key);
        mac.post(platform::SimulatedMac::Notification::screensDidWake);
        waitForTheKeysRead();
        settle();
        EXPECT_EQ(monitor->fields().ddcRecoveryBootstrapState.value(), BootstrapState::of(BootstrapState::Case::ready));
        EXPECT_EQ(store.load(clock.now()), std::nullopt);
        EXPECT_TRUE(onlyReadsWereSent());
        store.write(*journal, std::nullopt, clock.now());
    }

    // Going away while the read waits ends the wait.
    keychain.holdReads(true);
    startMonitorReadingTheKey();
    ASSERT_TRUE(testing::waitUntil([&] { return keychain.heldCalls() == 1; }));
    monitor.reset();
    EXPECT_EQ(keychain.heldCalls(), 0);
    keychain.holdReads(false);
    EXPECT_EQ(storedKey(), key);
}

}  // namespace
}  // namespace zolvat
