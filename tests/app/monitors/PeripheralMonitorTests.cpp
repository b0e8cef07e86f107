/*
 * Exercises PeripheralMonitor, which counts attached devices by kind, compares each inventory with
 * the snapshot before it and records the differences as events in a timeline stored as JSON.
 * Simulated peripherals and audio supply the counts, and a capturing path service lets the test
 * deliver network updates by hand. A refresh comes from start(), from the 30-second timer or from
 * a direct refreshInventory() call. Several tests prepare or damage the stored file, so they do
 * that before building a monitor, which reads the file on construction. The last test checks the
 * simulated path monitor itself.
 */
#include "app/monitors/PeripheralMonitor.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "base/Files.hpp"
#include "platform/sim/SimulatedAudioHardware.hpp"
#include "platform/sim/SimulatedPeripherals.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat {
namespace {

namespace fs = std::filesystem;
using platform::NetworkInterfaceType;
using platform::NetworkPath;
using Change = PeripheralLifecycleChange;
using PeripheralState = PeripheralObservationState;

// Hands the test the monitor's path handler, to call on the test's own thread.
class CapturingPathService final : public platform::NetworkPathService {
public:
    class Monitor final : public platform::NetworkPathMonitor {
    public:
        explicit Monitor(CapturingPathService& owner) : owner_(owner) {}
        void start(SerialQueue&, UpdateHandler handler) override { owner_.handler = std::move(handler); }
        // Clearing the handler makes a cancellation visible, so a test can tell that stop()
        // reached the path monitor.
        void cancel() override { owner_.handler = nullptr; }

    private:
        CapturingPathService& owner_;
    };

    // Counts the monitors handed out, which shows whether a repeated start() created a second one.
    int made = 0;
    // There is one slot, so a later monitor's start replaces the handler of an earlier one.
    platform::NetworkPathMonitor::UpdateHandler handler;
    std::unique_ptr<platform::NetworkPathMonitor> makePathMonitor() override {
        ++made;
        return std::make_unique<Monitor>(*this);
    }
};

class PeripheralMonitorTests : public ::testing::Test {
protected:
    testing::TemporaryDirectory root{"zolvat-peripherals"};
    // Initialised from `root`, so it has to stay declared after it. Neither this file nor its
    // parent folder is created by the fixture.
    fs::path file = root / "Zolvat" / "peripheral-timeline-v1.json";
    ManualClock clock;
    MainLoop loop{clock};
    platform::SimulatedMac mac;
    platform::SimulatedAudioHardware audio{mac};
    // Read through the lambda below at the time of each query, so pushing an entry here changes
    // the next inventory. The first entry is the built-in display.
    std::vector<platform::OnlineDisplay> displays{{1, true}};
    platform::SimulatedPeripherals peripherals{[this] { return displays; }};
    CapturingPathService network;

    // Built on demand instead of being a fixture member, so a test can first write the file the
    // constructor reads, or open a second monitor on the same file.
    std::unique_ptr<PeripheralMonitor> makeMonitor() {
        return std::make_unique<PeripheralMonitor>(loop, PeripheralMonitor::Sources{peripherals, audio, network}, file);
    }
    // Calls the handler as the system would, then runs the loop so that the work it hands over is
    // finished before the test looks.
    void pathUpdate(bool satisfied, std::vector<NetworkInterfaceType> types) {
        ASSERT_TRUE(network.handler);
        network.handler(NetworkPath{satisfied, std::move(types)});
        loop.runUntilIdle();
    }
    std::string contents() const { return stringFromBytes(Files::readFile(file, 1 << 20)); }
    JSONValue stored() const { return parseJSON(contents()); }
    static std::optional<std::int64_t> count(const PeripheralMonitor& monitor, PeripheralKind kind) {
        return monitor.timeline().latestSnapshot()->observation(kind).count;
    }
};

TEST_F(PeripheralMonitorTests, TheFirstRefreshStoresASnapshotOfCountsWithoutEvents) {
    auto monitor = makeMonitor();
    // The first refresh happens inside start(). With no earlier snapshot there is nothing to
    // compare with, so it stores counts and no events.
    monitor->start([] { return std::nullopt; });

    const PeripheralTimeline& timeline = monitor->timeline();
    EXPECT_TRUE(timeline.events().empty());
    ASSERT_TRUE(timeline.latestSnapshot());
    const PeripheralSnapshot& snapshot = *timeline.latestSnapshot();
    EXPECT_EQ(snapshot.capturedAt, clock.now());
    EXPECT_EQ(snapshot.observation(PeripheralKind::display).count, 0);  // the built-in one is not counted
    EXPECT_EQ(snapshot.observation(PeripheralKind::usb).count, 0);
    EXPECT_EQ(snapshot.observation(PeripheralKind::storage).count, 0);
    EXPECT_EQ(snapshot.observation(PeripheralKind::audio).count, 2);  // speakers and microphone
    EXPECT_EQ(snapshot.observation(PeripheralKind::bluetooth).state, PeripheralState::permissionRequired);
    // Network has no state until the first path update arrives, so it begins as unavailable rather
    // than as a count of 0.
    EXPECT_EQ(snapshot.observation(PeripheralKind::network).state, PeripheralState::unavailable);

    JSONValue json = stored();
    EXPECT_EQ(*json.find("eventLimit"), JSONValue(512));
    EXPECT_EQ(*json.find("events"), JSONValue(JSONValue::Array{}));
    EXPECT_EQ(decodeFromJSONValue<PeripheralTimeline>(json), timeline);
    EXPECT_EQ(monitor->persistenceWarning(), std::nullopt);
}

TEST_F(PeripheralMonitorTests, ChangesBecomeEventsTaggedWithTheRunningMission) {
    const UUID mission = UUID::random();
    std::optional<UUID> running;
    auto monitor = makeMonitor();
    monitor->start([&] { return running; });
    int changes = 0;
    monitor->fields().timeline.observe([&](const auto&, const auto&) { ++changes; });

    peripherals.setServiceCount("IOUSBHostDevice", 3);
    // Set only after start(), which shows that the mission is asked for when a change is recorded
    // and not remembered from the start.
    running = mission;
    loop.advance(30);
    ASSERT_EQ(monitor->timeline().events().size(), 1u);
    const PeripheralLifecycleEvent& attached = monitor->timeline().events()[0];
    EXPECT_EQ(attached.kind, PeripheralKind::usb);
    EXPECT_EQ(attached.change, Change::attached);
    EXPECT_EQ(attached.previousCount, 0);
    // Going from 0 to 3 is one event carrying both counts, not three events.
    EXPECT_EQ(attached.currentCount, 3);
    EXPECT_EQ(attached.occurredAt, clock.now());
    EXPECT_EQ(attached.missionID, mission);

    running = std::nullopt;
    displays.push_back({7, false});
    // The failing lookup takes both USB and Thunderbolt away. Together with the added display that
    // makes three events on top of the first one. A count that is lost is reported as becoming
    // unavailable with no current count, not as a fall to 0.
    peripherals.setFailing(platform::SimulatedPeripherals::Failure::registryLookup, true);
    monitor->refreshInventory(clock.now());
    ASSERT_EQ(monitor->timeline().events().size(), 4u);
    const auto& events = monitor->timeline().events();
    EXPECT_EQ(events[1].change, Change::attached);  // display, in kind order
    EXPECT_EQ(events[1].kind, PeripheralKind::display);
    EXPECT_EQ(events[2].change, Change::becameUnavailable);
    EXPECT_EQ(events[2].previousCount, 3);
    EXPECT_EQ(events[2].currentCount, std::nullopt);
    EXPECT_EQ(events[3].kind, PeripheralKind::thunderbolt);
    // No mission: the key is left out.
    const JSONValue json = stored();
    const JSONValue::Array& storedEvents = json.find("events")->asArray();
    EXPECT_TRUE(storedEvents[0].find("missionID"));
    EXPECT_FALSE(storedEvents[3].find("missionID"));

    // An unchanged inventory records no event, even at the same time, but still publishes once.
    monitor->refreshInventory(clock.now());
    EXPECT_EQ(monitor->timeline().events().size(), 4u);
    // One publication for each of the three refreshes since the observer was added, although the
    // second brought three events and the third none. The refresh in start() came before the
    // observer.
    EXPECT_EQ(changes, 3);
}

TEST_F(PeripheralMonitorTests, TheNetworkKindFollowsPathUpdates) {
    auto monitor = makeMonitor();
    monitor->start([] { return std::nullopt; });
    // The repeated Wi-Fi entry counts once, so three entries give 2.
    pathUpdate(true, {NetworkInterfaceType::wifi, NetworkInterfaceType::wifi, NetworkInterfaceType::wiredEthernet});
    ASSERT_EQ(monitor->timeline().events().size(), 1u);
    EXPECT_EQ(monitor->timeline().events()[0].change, Change::becameAvailable);
    EXPECT_EQ(monitor->timeline().events()[0].currentCount, 2);

    // An unsatisfied path counts as 0 whatever interfaces it lists. The kind stays available, so
    // the change is a detachment and not a loss of availability.
    pathUpdate(false, {NetworkInterfaceType::wifi});
    EXPECT_EQ(monitor->timeline().events().back().change, Change::detached);
    EXPECT_EQ(monitor->timeline().events().back().currentCount, 0);
    // Leaves a stored count of 1, which the monitor built below from the same file compares with
    // its first inventory.
    pathUpdate(true, {NetworkInterfaceType::wifi});
    monitor->stop();
    EXPECT_FALSE(network.handler);

    // After a restart the first refresh runs before any path update.
    auto relaunched = makeMonitor();
    relaunched->start([] { return std::nullopt; });
    EXPECT_EQ(relaunched->timeline().events().back().kind, PeripheralKind::network);
    EXPECT_EQ(relaunched->timeline().events().back().change, Change::becameUnavailable);
    pathUpdate(true, {NetworkInterfaceType::wifi});
    EXPECT_EQ(relaunched->timeline().events().back().change, Change::becameAvailable);
    EXPECT_EQ(relaunched->timeline().events().back().currentCount, 1);
}

TEST_F(PeripheralMonitorTests, CountsOnlyExternalBrowsableVolumesAndDropsImpossibleCounts) {
    using Volume = platform::MountedVolume;
    // The values in each row stand for hidden, readable, internal and browsable. An unknown
    // browsability is accepted but an unknown internal flag is not, so only the first two rows
    // count.
    peripherals.setVolumes({
        Volume{false, true, false, std::nullopt},  // external, browsability unknown: counted
        Volume{false, true, false, true},          // counted
        Volume{false, true, false, false},         // external but not browsable
        Volume{false, true, std::nullopt, true},   // internal unknown
        Volume{false, true, true, true},           // internal
        Volume{true, true, false, true},           // hidden
        Volume{false, false, false, true},         // resource values unreadable
    });
    auto monitor = makeMonitor();
    EXPECT_EQ(monitor->countExternalVolumes(), 2);

    // A count this large is not accepted, and one such value discards the whole refresh: no
    // snapshot, no file and, unlike a clock set back, no warning.
    peripherals.setServiceCount("IOThunderboltPort", 1025);
    monitor->refreshInventory(clock.now());
    EXPECT_FALSE(monitor->timeline().latestSnapshot());
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(monitor->persistenceWarning(), std::nullopt);
}

TEST_F(PeripheralMonitorTests, AClockSetBackIsRefusedUntilTheNextGoodRefresh) {
    auto monitor = makeMonitor();
    monitor->refreshInventory(clock.now());
    const std::string before = contents();
    peripherals.setServiceCount("IOUSBHostDevice", 1);
    // One second earlier than the stored snapshot, so the whole update is refused. Timeline and
    // file stay as they were, and the new USB device goes unrecorded for now.
    monitor->refreshInventory(clock.now() - 1);
    EXPECT_EQ(monitor->persistenceWarning(),
              "Peripheral history could not be updated. The previous local archive was preserved.");
    EXPECT_TRUE(monitor->timeline().events().empty());
    EXPECT_EQ(contents(), before);

    // A time equal to the latest snapshot's is accepted. The USB device held back above now
    // becomes an event, and the warning is cleared.
    monitor->refreshInventory(clock.now());
    EXPECT_EQ(monitor->timeline().events().size(), 1u);
    EXPECT_EQ(monitor->persistenceWarning(), std::nullopt);
}

TEST_F(PeripheralMonitorTests, AStoredLimitIsKeptAndTheOldestEventsGo) {
    PeripheralTimeline small(2);
    // The stored snapshot has each kind unavailable and is ten seconds old, so the next refresh
    // finds several changes at once, more than the limit of 2 can hold.
    small.record(PeripheralSnapshot::make(clock.now() - 10, [] {
                     std::vector<PeripheralObservation> observations;
                     for (PeripheralKind kind : allPeripheralKinds) {
                         observations.push_back(PeripheralObservation::make(kind, PeripheralState::unavailable, std::nullopt));
                     }
                     return observations;
                 }()),
                 std::nullopt);
    // The monitor has not run yet, so the folder must be made before the file can be written.
    Files::createOwnerOnlyDirectories(file.parent_path());
    Files::writeAtomically(file, encodeJSON(small));

    auto monitor = makeMonitor();
    monitor->refreshInventory(clock.now());  // display, usb, thunderbolt, storage, audio become available
    // The limit of 2 from the file wins over the 512 of a new timeline, and only the last two of
    // the five events, storage and audio, remain.
    EXPECT_EQ(monitor->timeline().eventLimit(), 2);
    ASSERT_EQ(monitor->timeline().events().size(), 2u);
    EXPECT_EQ(monitor->timeline().events()[0].kind, PeripheralKind::storage);
    EXPECT_EQ(monitor->timeline().events()[1].kind, PeripheralKind::audio);
}

TEST_F(PeripheralMonitorTests, AnUnreadableFileIsNeverWrittenAndBlocksClearing) {
    Files::createOwnerOnlyDirectories(file.parent_path());
    // An event later than the latest snapshot.
    const std::string damaged =
        R"({"eventLimit":512,"latestSnapshot":{"capturedAt":10,"observations":[)"
        R"({"kind":"display","state":"unavailable"},{"kind":"usb","state":"unavailable"},)"
        R"({"kind":"thunderbolt","state":"unavailable"},{"kind":"storage","state":"unavailable"},)"
        R"({"kind":"audio","state":"unavailable"},{"kind":"bluetooth","state":"unavailable"},)"
        R"({"kind":"network","state":"unavailable"}]},"events":[{"id":"6E1A3B0C-1D2E-4F50-8A9B-0C1D2E3F4A5B",)"
        R"("kind":"usb","change":"becameAvailable","currentCount":1,"occurredAt":11}]})";
    // The JSON is well formed and lists seven kinds. It is refused for its content, since the
    // event at 11 follows a snapshot taken at 10.
    std::ofstream(file) << damaged;

    auto monitor = makeMonitor();
    EXPECT_TRUE(monitor->persistenceBlocked());
    EXPECT_EQ(monitor->persistenceWarning(), "Peripheral history could not be read. The existing archive was preserved.");
    // The monitor falls back to an empty timeline with the usual limit and keeps nothing from the
    // refused file.
    EXPECT_EQ(monitor->timeline(), PeripheralTimeline(512));

    monitor->start([] { return std::nullopt; });
    peripherals.setServiceCount("IOUSBHostDevice", 2);
    loop.advance(30);
    EXPECT_EQ(monitor->timeline().events().size(), 1u);  // in memory only
    // Clearing is refused as a whole: it neither touches the file nor empties the events held in
    // memory.
    EXPECT_FALSE(monitor->clearHistory());
    EXPECT_EQ(monitor->timeline().events().size(), 1u);
    monitor->stop();
    // Byte for byte the same after a start, a timed refresh, a clear and a stop.
    EXPECT_EQ(contents(), damaged);
    EXPECT_EQ(monitor->persistenceWarning(), "Peripheral history could not be read. The existing archive was preserved.");
}

TEST_F(PeripheralMonitorTests, ClearingKeepsTheSnapshotAndOnlyTakesEffectOnceSaved) {
    auto monitor = makeMonitor();
    monitor->refreshInventory(clock.now());
    peripherals.setServiceCount("IOUSBHostDevice", 1);
    monitor->refreshInventory(clock.now());
    ASSERT_EQ(monitor->timeline().events().size(), 1u);

    // A folder in the file's place makes every write fail.
    fs::remove(file);
    fs::create_directory(file);
    // The new timeline replaces the one in memory only after it has been written, so a failed
    // write leaves the event in place.
    EXPECT_FALSE(monitor->clearHistory());
    EXPECT_EQ(monitor->timeline().events().size(), 1u);
    EXPECT_EQ(monitor->persistenceWarning(),
              "Peripheral history could not be saved. Live aggregate counts remain available in memory.");

    fs::remove(file);
    EXPECT_TRUE(monitor->clearHistory());
    EXPECT_TRUE(monitor->timeline().events().empty());
    EXPECT_TRUE(monitor->timeline().latestSnapshot());
    EXPECT_EQ(monitor->persistenceWarning(), std::nullopt);
    // The snapshot that was kept already holds the count of 1, so this refresh finds no difference
    // to record.
    monitor->refreshInventory(clock.now());
    EXPECT_TRUE(monitor->timeline().events().empty());
    EXPECT_EQ(decodeJSON<PeripheralTimeline>(contents()), monitor->timeline());
}

TEST_F(PeripheralMonitorTests, StartsOnceAndStopsItsTimerAndPathMonitor) {
    auto monitor = makeMonitor();
    monitor->start([] { return std::nullopt; });
    monitor->start([] { return std::nullopt; });
    // The second start() returned without making another path monitor.
    EXPECT_EQ(network.made, 1);
    peripherals.setServiceCount("IOUSBHostDevice", 1);
    loop.advance(30);
    EXPECT_EQ(monitor->timeline().events().size(), 1u);

    monitor->stop();
    EXPECT_FALSE(monitor->isRunning());
    peripherals.setServiceCount("IOUSBHostDevice", 2);
    // Three timer intervals pass, yet the change from 1 to 2 goes unnoticed while the monitor is
    // stopped.
    loop.advance(90);
    EXPECT_EQ(monitor->timeline().events().size(), 1u);
    monitor->start([] { return std::nullopt; });
    EXPECT_EQ(network.made, 2);
    // The restart refreshes at once and finds the change made during the pause.
    EXPECT_EQ(monitor->timeline().events().size(), 2u);
}

TEST(SimulatedPeripheralsTests, PathMonitorsHearEveryChangeOnTheirQueueUntilCancelled) {
    platform::SimulatedPeripherals peripherals{nullptr};
    SerialQueue queue("test.path");
    std::vector<NetworkPath> heard;
    auto monitor = peripherals.makePathMonitor();
    monitor->start(queue, [&](const NetworkPath& path) { heard.push_back(path); });
    peripherals.setNetworkPath({false, {}});
    // Waiting before the cancellation makes sure the change has been delivered. `heard` is filled
    // from the queue, so the queue must also be idle before the test reads it.
    queue.waitUntilIdle();
    monitor->cancel();
    peripherals.setNetworkPath({true, {NetworkInterfaceType::cellular}});
    queue.waitUntilIdle();
    // The first entry is the path in force at the start, a satisfied Wi-Fi one, delivered without
    // any change. The cellular path set after cancel() is absent.
    EXPECT_EQ(heard, (std::vector<NetworkPath>{{true, {NetworkInterfaceType::wifi}}, {false, {}}}));
}

}  // namespace
}  // namespace zolvat
