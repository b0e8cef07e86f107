/*
 * Runs a DisplayBrightnessMonitor against simulated displays, a manual clock and loop, and a
 * temporary support directory. Starting it reads the displays. A display must then pass
 * qualifyControl before setBrightness will write to it. applyAutomaticPolicy dims qualified
 * displays while the user is away and records their original values in a journal under the support
 * directory. Because that directory and the simulated displays outlive each monitor, a test can
 * destroy one monitor and build another to play out a relaunch.
 */
#include "app/brightness/DisplayBrightnessMonitor.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/OwnerOnlyFileKeychain.hpp"
#include "platform/sim/SimulatedDisplayParameters.hpp"
#include "platform/sim/SimulatedMac.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat {
namespace {

namespace fs = std::filesystem;
using platform::SimulatedDisplayParameters;
using platform::SimulatedMac;
using RuntimeState = AutomaticBrightnessRuntimeState;
using RuntimeCase = RuntimeState::Case;

constexpr std::uint64_t kPanel = SimulatedDisplayParameters::kBuiltinRegistryID;
constexpr std::uint64_t kSecond = 0x200000700;
// Default boot identifier. Two monitors built with it count as the same boot, so the second
// accepts the first one's journal; another value makes that journal foreign.
const std::string kBrightnessBoot = "boot-1700000000-12";

// Member order matters: support and keychain are built from root, loop from clock, and displays
// from mac. The monitors are locals of the tests, so they are gone before the members they refer
// to.
class DisplayBrightnessMonitorTests : public ::testing::Test {
protected:
    testing::TemporaryDirectory root{"zolvat-brightness-monitor"};
    fs::path support = root / "Application Support";
    ManualClock clock{Date(800'000'000.5)};
    MainLoop loop{clock};
    SimulatedMac mac;
    SimulatedDisplayParameters displays{mac};
    platform::OwnerOnlyFileKeychain keychain{root / "Keychain"};
    // One tuple for each report to the start callback: readable displays, qualified displays, and
    // whether the topology changed.
    std::vector<std::tuple<int, int, bool>> probes;

    // The modes are set with chmod because create_directories leaves them to the umask.
    void SetUp() override {
        ::chmod(root.path().c_str(), 0700);
        fs::create_directories(support);
        ::chmod(support.c_str(), 0700);
    }

    // Builds a monitor without starting it. Calling this again in one test reuses the same support
    // directory, so the new monitor finds the journal left by the previous one.
    std::unique_ptr<DisplayBrightnessMonitor> makeMonitor(std::optional<std::string> boot = kBrightnessBoot) {
        return std::make_unique<DisplayBrightnessMonitor>(
            loop, clock, DisplayBrightnessMonitor::Platform{displays, mac.screenService(), mac.workspace(), &keychain, nullptr, {}},
            std::nullopt, std::move(boot), support);
    }
    // The first report arrives inside start(), so probes already holds an entry when this returns.
    std::unique_ptr<DisplayBrightnessMonitor> startedMonitor(std::optional<std::string> boot = kBrightnessBoot) {
        auto monitor = makeMonitor(std::move(boot));
        monitor->start([this](int readable, int qualified, bool changed) { probes.emplace_back(readable, qualified, changed); });
        return monitor;
    }
    fs::path journalFile() const { return support / "Zolvat" / "automatic-brightness-recovery.json"; }
};

// Raw values outside 0 to 1 are clamped in the readings: -0.2 is shown as 0.0 and 1.3 as 1.0.
TEST_F(DisplayBrightnessMonitorTests, ReadsClampedValuesAndReportsTopologyChanges) {
    displays.setRawBrightness(kPanel, -0.2);
    displays.addDisplay(kSecond, 1.3);
    auto monitor = startedMonitor();
    monitor->start([](int, int, bool) { FAIL() << "a second start replaces nothing"; });
    EXPECT_EQ(monitor->fields().readings.value(),
              (std::vector<DisplayBrightnessReading>{{kPanel, 0.0, false}, {kSecond, 1.0, false}}));
    // The first report counts two readable displays and none qualified, and finding them at launch
    // is not a topology change.
    EXPECT_EQ(probes, (std::vector<std::tuple<int, int, bool>>{{2, 0, false}}));
    // The readings show 0.0 for this panel, yet with a raw value of -0.2 its control test still
    // ends in readUnavailable.
    EXPECT_EQ(monitor->qualifyControl(kPanel), BrightnessControlTransactionResult::failed(BrightnessControlFailure::readUnavailable, false));

    displays.setRawBrightness(kPanel, 0.5);
    displays.removeDisplay(kSecond);
    // Nothing asks for a refresh here; letting a minute pass is enough for the monitor to report
    // the removal through the callback given to the first start.
    loop.advance(60);
    EXPECT_EQ(std::get<2>(probes.back()), true);
    EXPECT_EQ(monitor->fields().readings.value().size(), 1u);

    // When the lookup fails, the readings become empty instead of keeping the last known values.
    displays.setLookupFails(true);
    monitor->refreshReadings(false);
    EXPECT_TRUE(monitor->fields().readings.value().empty());
}

// Walks one panel through the life of a qualification: refused without it, granted by a test, kept
// after a restored mismatch, then revoked by a failed test and by the loss of the panel.
TEST_F(DisplayBrightnessMonitorTests, QualificationGatesChangesAndFailuresRevokeIt) {
    auto monitor = startedMonitor();
    EXPECT_EQ(monitor->setBrightness(kPanel, 0.4), BrightnessControlTransactionResult::failed(BrightnessControlFailure::notQualified, true));
    EXPECT_EQ(monitor->fields().lastControlFailure.value(), BrightnessControlFailure::notQualified);
    // The refusal comes before the hardware is touched, so not even a restoring write is recorded.
    EXPECT_TRUE(displays.writes().empty());

    // Success carries the brightness the panel ends on, here the 0.75 it had before the test.
    EXPECT_EQ(monitor->qualifyControl(kPanel), BrightnessControlTransactionResult::succeeded(0.75));
    EXPECT_TRUE(monitor->fields().readings.value().at(0).isControlQualified);
    // A request above the range is clamped, not refused: 1.5 is written and read back as 1.0.
    EXPECT_EQ(monitor->setBrightness(kPanel, 1.5), BrightnessControlTransactionResult::succeeded(1.0));
    EXPECT_EQ(displays.writes().back(), (std::pair<std::uint64_t, double>{kPanel, 1.0}));

    displays.setIgnoresWrites(true);  // read-back mismatch, restored: stays qualified
    // The panel is still at 1.0 from the previous change, so reading it back after asking for 0.4
    // gives the mismatch.
    EXPECT_EQ(monitor->setBrightness(kPanel, 0.4), BrightnessControlTransactionResult::failed(BrightnessControlFailure::readbackMismatch, true));
    EXPECT_TRUE(monitor->fields().qualifiedDisplayIDs.value().contains(kPanel));
    EXPECT_FALSE(monitor->qualifyControl(kPanel).isSucceeded());  // a failed test always revokes
    EXPECT_TRUE(monitor->fields().qualifiedDisplayIDs.value().empty());

    displays.setIgnoresWrites(false);
    // Qualifies the panel again, so that the empty set below is the effect of the lid and not of
    // the earlier revocation.
    monitor->qualifyControl(kPanel);
    mac.setLidClosed(true);  // the panel goes away with the lid
    loop.runUntilIdle();
    EXPECT_TRUE(monitor->fields().qualifiedDisplayIDs.value().empty());
}

// Follows three ways out of the dimmed state: the user returns, the user changes the brightness by
// hand, and the policy is switched off.
TEST_F(DisplayBrightnessMonitorTests, DimsWhileAwayJournalFirstAndGivesBackOnReturn) {
    displays.setRawBrightness(kPanel, 0.8);
    displays.addDisplay(kSecond, 0.36);
    auto monitor = startedMonitor();
    monitor->qualifyControl(kPanel);
    // Both displays are qualified, so a missing qualification cannot be why the second one is left
    // alone.
    monitor->qualifyControl(kSecond);

    monitor->applyAutomaticPolicy(true, PresenceState::away);
    EXPECT_EQ(monitor->fields().automaticState.value(), RuntimeState::withCount(RuntimeCase::dimmed, 1));
    EXPECT_EQ(displays.brightness(kPanel), 0.35);
    // At 0.36 the second display is just 0.01 above the 0.35 used for the panel. It is not
    // touched, which is why the dimmed count is 1 and the journal has one entry.
    EXPECT_EQ(displays.brightness(kSecond), 0.36);
    auto journal = monitor->recoveryStore().load(clock.now());
    ASSERT_TRUE(journal);
    ASSERT_EQ(journal->ownership.size(), 1u);
    // The journal must hold the value from before dimming, 0.8 and not 0.35, since a later launch
    // restores from it.
    EXPECT_EQ(journal->ownership[0].originalValue, 0.8);

    monitor->applyAutomaticPolicy(true, PresenceState::active);
    EXPECT_EQ(displays.brightness(kPanel), 0.8);
    EXPECT_EQ(monitor->fields().automaticState.value(), RuntimeState::of(RuntimeCase::armed));
    // Giving the brightness back empties the ownership list but leaves a journal that can still be
    // loaded.
    EXPECT_TRUE(monitor->recoveryStore().load(clock.now())->ownership.empty());

    // The user takes a dimmed display back: given up, not dimmed again in that pass.
    monitor->applyAutomaticPolicy(true, PresenceState::away);
    // 0.6 is neither the dimmed 0.35 nor the original 0.8, so the next pass can tell that someone
    // else changed the panel.
    displays.setRawBrightness(kPanel, 0.6);
    monitor->applyAutomaticPolicy(true, PresenceState::away);
    EXPECT_EQ(monitor->fields().automaticState.value(), RuntimeState::of(RuntimeCase::externalOverrideAccepted));
    EXPECT_EQ(displays.brightness(kPanel), 0.6);

    monitor->applyAutomaticPolicy(true, PresenceState::away);
    monitor->applyAutomaticPolicy(false, PresenceState::away);  // switched off: restored
    // The value to keep is now the user's 0.6; going back to the earlier 0.8 would undo the user's
    // choice.
    EXPECT_EQ(displays.brightness(kPanel), 0.6);
    EXPECT_EQ(monitor->fields().automaticState.value(), RuntimeState::of(RuntimeCase::disabled));
}

// The probe callback calls back into the policy with the opposite presence. If such a nested pass
// ran during dimming, it would restore the panel at once.
TEST_F(DisplayBrightnessMonitorTests, NestedPassesFromTheProbeCallbackDoNothing) {
    displays.setRawBrightness(kPanel, 0.8);
    auto monitor = makeMonitor();
    int nested = 0;
    DisplayBrightnessMonitor* raw = monitor.get();
    monitor->start([&](int, int, bool) {
        ++nested;
        raw->applyAutomaticPolicy(true, PresenceState::active);
    });
    monitor->qualifyControl(kPanel);
    // Counted after qualification, which makes writes of its own. One more write is the dim; a
    // nested restore would make it two.
    const auto writes = displays.writes().size();
    monitor->applyAutomaticPolicy(true, PresenceState::away);
    EXPECT_EQ(displays.writes().size(), writes + 1);  // one dim, no restore from a nested pass
    EXPECT_EQ(monitor->fields().automaticState.value(), RuntimeState::withCount(RuntimeCase::dimmed, 1));
    // Without at least one callback the test would have tried no nested pass at all.
    EXPECT_GT(nested, 0);
}

// Each block is one launch. The panel keeps its brightness between blocks, as real hardware would,
// and the journal on disk is all that the next monitor knows of the previous one.
TEST_F(DisplayBrightnessMonitorTests, LaunchReadsTheJournalOfThisBootOrLocksOnForeignEvidence) {
    displays.setRawBrightness(kPanel, 0.8);
    {
        auto monitor = startedMonitor();
        monitor->qualifyControl(kPanel);
        monitor->applyAutomaticPolicy(true, PresenceState::away);
    }  // a crash while dimmed
    {
        auto monitor = startedMonitor();
        // The entry for the panel is found but not acted on at launch; the restore waits for the
        // policy pass below.
        EXPECT_EQ(monitor->fields().automaticState.value(), RuntimeState::withCount(RuntimeCase::recoveryPending, 1));
        monitor->applyAutomaticPolicy(true, PresenceState::active);  // re-qualified, then restored
        EXPECT_EQ(displays.brightness(kPanel), 0.8);
        // Dims once more, so the next block starts with the panel at 0.35 and an owned entry in
        // the journal.
        monitor->applyAutomaticPolicy(true, PresenceState::away);
    }
    {
        auto monitor = startedMonitor("boot-1800000000-1");  // after a restart
        EXPECT_EQ(monitor->fields().automaticState.value(), RuntimeState::unsafeLocked(AutomaticBrightnessBlocker::previousUnsafeFailure));
        EXPECT_EQ(monitor->fields().recoveryIssue.value(), AutomaticBrightnessRecoveryIssue::previousBoot);
        monitor->applyAutomaticPolicy(true, PresenceState::active);
        EXPECT_EQ(displays.brightness(kPanel), 0.35);  // evidence of another boot is never applied
        // Resolving does not restore the panel. It sets the old journal aside under another name
        // and starts a new one for the current boot.
        EXPECT_TRUE(monitor->resolveRecoveryIssue());
        EXPECT_EQ(monitor->fields().automaticState.value(), RuntimeState::of(RuntimeCase::disabled));
        EXPECT_EQ(monitor->recoveryStore().load(clock.now())->bootIdentifier, "boot-1800000000-1");
        int archived = 0;
        for (const auto& entry : fs::directory_iterator(journalFile().parent_path())) {
            // Adds 1 for each file name containing the marker, so the expected total of 1 means
            // the old evidence was kept exactly once.
            archived += entry.path().filename().string().find(".invalid-") != std::string::npos;
        }
        EXPECT_EQ(archived, 1);
    }
}

// Neither monitor is started here: the journal and the boot identifier are already examined during
// construction.
TEST_F(DisplayBrightnessMonitorTests, UnreadableJournalOrNoBootLocksUntilResolved) {
    fs::create_directories(journalFile().parent_path());
    testing::writeTextFile(journalFile(), "not json");
    {
        auto monitor = makeMonitor();
        EXPECT_EQ(monitor->fields().recoveryIssue.value(), AutomaticBrightnessRecoveryIssue::invalidJournal);
        // The bad file has left its path before anyone resolves the issue.
        EXPECT_FALSE(fs::exists(journalFile()));
        EXPECT_TRUE(monitor->resolveRecoveryIssue());
    }
    // The first issue was resolved above, so this lock comes from the missing boot identifier.
    // Resolving cannot supply one and returns false.
    auto monitor = makeMonitor(std::nullopt);
    EXPECT_EQ(monitor->fields().automaticState.value(), RuntimeState::unsafeLocked(AutomaticBrightnessBlocker::recoveryJournalUnavailable));
    EXPECT_FALSE(monitor->resolveRecoveryIssue());
}

TEST_F(DisplayBrightnessMonitorTests, InspectsTheDDCRecoveryJournalAtLaunchAndResetsOnScreenEvents) {
    auto monitor = startedMonitor();
    EXPECT_EQ(monitor->fields().ddcRecoveryBootstrapState.value(),
              DDCCIBrightnessRecoveryBootstrapState::of(DDCCIBrightnessRecoveryBootstrapState::Case::availableNotPrepared));
    EXPECT_TRUE(fs::is_directory(support / "Zolvat-DDC-Recovery"));

    // Copied into a plain integer, so it keeps the old value while the field moves on.
    const std::uint64_t generation = monitor->fields().ddcTopologyGeneration;
    mac.setScreensAwake(false);
    mac.setScreensAwake(true);
    loop.runUntilIdle();
    // Sleep and wake together raise the generation by one, not by two.
    EXPECT_EQ(monitor->fields().ddcTopologyGeneration.value(), generation + 1);
    monitor->stop();
    EXPECT_FALSE(monitor->isStarted());
}

}  // namespace
}  // namespace zolvat
