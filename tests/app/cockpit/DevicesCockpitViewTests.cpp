/*
 * Tests the devices section from two sides. Peripheral snapshots are recorded into the timeline,
 * which derives lifecycle events from the differences, and the view is rebuilt to show inventory,
 * events and the result of clearing. The power card is checked first with a real MQTT manager on a
 * scripted network, then with the service of the plain controller fixture.
 */
#include <gtest/gtest.h>

#include "app/cockpit/DevicesCockpitView.hpp"
#include "app/power/ExternalPowerMQTTCard.hpp"
#include "app/power/ExternalPowerMQTTManager.hpp"
#include "platform/OwnerOnlyFileKeychain.hpp"
#include "tests/app/StartedControllerFixture.hpp"
#include "tests/app/power/ScriptedTLSConnection.hpp"
#include "ui/Query.hpp"

namespace zolvat {
namespace {

using Kind = PeripheralKind;
using CockpitObservationState = PeripheralObservationState;

class DevicesCockpitViewTests : public testing::StartedControllerFixture {
protected:
    // The factory is installed before the base SetUp so that it is in place when the controller
    // starts. It captures this and uses network and keychain, which are constructed before SetUp
    // runs.
    void SetUp() override {
        services.externalPowerMQTTFactory = [this]() -> std::unique_ptr<ExternalPowerMQTTManaging> {
            return std::make_unique<ExternalPowerMQTTManager>(loop, clock, network, keychain, folder.path() / "Zolvat");
        };
        StartedControllerFixture::SetUp();
        devices = std::make_unique<DevicesCockpitView>(c());
    }
    // Records a snapshot with these counts of displays and USB services.
    void record(std::optional<std::int64_t> displays, std::int64_t usb, std::optional<UUID> mission = std::nullopt) {
        std::vector<PeripheralObservation> observations;
        for (Kind kind : allPeripheralKinds) {
            // Kinds other than display and USB get a count of 0. A null display count turns into
            // the unavailable state on the next line.
            std::optional<std::int64_t> count = kind == Kind::display ? displays : kind == Kind::usb ? std::optional(usb) : 0;
            CockpitObservationState state = count ? CockpitObservationState::observed : CockpitObservationState::unavailable;
            // Bluetooth always lacks consent here, so its 0 is replaced by no count. The comma
            // puts both assignments under the if.
            if (kind == Kind::bluetooth) state = CockpitObservationState::permissionRequired, count = std::nullopt;
            observations.push_back(PeripheralObservation::make(kind, state, count));
        }
        // Gives each snapshot a later time than the one before.
        clock.advance(1);
        services.peripherals->peripheralTimeline.record(PeripheralSnapshot::make(clock.now(), observations), mission);
    }
    ui::Node body() { return devices->body(); }

    testing::ScriptedTLSNetwork network;
    platform::OwnerOnlyFileKeychain keychain{folder.path() / "Keychain"};
    std::unique_ptr<DevicesCockpitView> devices;
};

// Nothing has been recorded yet, so the inventory shows progress and the event list its empty
// state.
TEST_F(DevicesCockpitViewTests, TheLayoutPlacesThePowerCardSecondAndWaitsForABaseline) {
    ui::Node root = body();
    const ui::Node& column = root.children.front();
    ASSERT_GE(column.children.size(), 2u);
    EXPECT_EQ(column.children[1].accessibilityIdentifier, "devices.mqtt");
    ASSERT_NE(devices->powerCard(), nullptr);
    EXPECT_TRUE(devices->powerCard()->fields().didLoad);
    EXPECT_NE(ui::findByIdentifier(root, "devices.inventory.progress"), nullptr);
    EXPECT_NE(ui::findByIdentifier(root, "devices.lifecycle.empty"), nullptr);
    EXPECT_TRUE(ui::showsText(ui::node(root, "devices.displays"), "Not connected"));
    EXPECT_TRUE(ui::showsText(ui::node(root, "devices.displays"), "Open"));

    services.peripherals->warning = "Peripheral history could not be read. The existing archive was preserved.";
    EXPECT_NE(ui::findByIdentifier(body(), "devices.inventory.warning"), nullptr) << "shown before any inventory too";
}

TEST_F(DevicesCockpitViewTests, InventoryAndTheNewestTwelveEventsNewestFirst) {
    // The first snapshot is the baseline that the later ones are compared with.
    record(0, 1);
    ui::Node root = body();
    EXPECT_EQ(ui::findByIdentifier(root, "devices.inventory.progress"), nullptr);
    EXPECT_TRUE(ui::showsText(ui::node(root, "devices.inventory.usb"), "1"));
    EXPECT_TRUE(ui::showsText(ui::node(root, "devices.inventory.bluetooth"), "Not collected · consent required"));

    const UUID mission = UUID::random();
    // Thirteen USB changes, then the step to 1024 and the loss of the display count make fifteen
    // steps, more than the list shows.
    for (std::int64_t usb = 2; usb <= 14; ++usb) record(0, usb);
    record(0, 1024, mission);
    // USB stays at 1024, so the display is the one thing that changes and its event comes first in
    // the list.
    record(std::nullopt, 1024);
    root = body();
    const auto& events = services.peripherals->peripheralTimeline.events();
    // The label counts all stored events, not just the rows shown.
    EXPECT_EQ(ui::node(root, "devices.lifecycle.count").text, std::to_string(events.size()));
    const ui::Node& list = ui::node(root, "devices.lifecycle.events");
    ASSERT_EQ(list.children.size(), DevicesCockpitView::kShownEvents);
    EXPECT_EQ(list.children.front().accessibilityIdentifier, "devices.event." + events.back().id.uuidString());
    EXPECT_TRUE(ui::showsText(list.children.front(), "External displays · Observation became unavailable"));
    EXPECT_TRUE(ui::showsText(list.children.front(), "Availability changed"));
    // The second newest event is the USB step recorded with a mission, which adds the correlation
    // text. Its four-digit count would show a separator if counts were grouped.
    EXPECT_TRUE(ui::showsText(list.children[1], "Count 14 → 1024 · Correlated with the active mission"))
        << "lifecycle counts are not grouped";
    EXPECT_EQ(list.children[1].children.front().property("foregroundStyle"), "secondary");
}

TEST_F(DevicesCockpitViewTests, ClearingKeepsTheBaselineAndReportsFailures) {
    record(0, 1);
    // USB goes from 1 to 0, which gives the history a change to clear.
    record(0, 0);
    ui::press(ui::node(body(), "devices.clearHistory"));
    // The first press only opens the confirmation; the second one, inside it, clears the history.
    EXPECT_TRUE(devices->isConfirmingPeripheralHistoryClear());
    ui::press(*ui::findByText(ui::node(body(), "devices.clearConfirmation"), "Clear peripheral history"));
    ui::Node root = body();
    EXPECT_EQ(ui::node(root, "devices.clearResult").text, "Peripheral lifecycle history was cleared.");
    EXPECT_NE(ui::findByIdentifier(root, "devices.lifecycle.empty"), nullptr);
    EXPECT_NE(ui::findByIdentifier(root, "devices.inventory.usb"), nullptr) << "the latest snapshot stays";

    services.peripherals->clearFails = true;
    // Calls the clearing step directly, without the confirmation, to reach the failure message
    // that replaces the earlier success.
    devices->clearPeripheralHistory();
    EXPECT_EQ(ui::node(body(), "devices.clearResult").text,
              "Peripheral lifecycle history could not be cleared. The existing archive was preserved.");
}

}  // namespace
}  // namespace zolvat

namespace zolvat {
namespace {

// The power card reads and drives the controller's MQTT service, whichever implementation it is.
class DevicesCockpitServiceTests : public testing::StartedControllerFixture {};

// No factory is installed in this fixture, so the card works on services.mqtt, whose state the
// test sets directly.
TEST_F(DevicesCockpitServiceTests, ThePowerCardShowsAndDrivesTheControllersService) {
    DevicesCockpitView devices(c());
    // Mode and connection are set before body() so that the tree contains the stop button and the
    // error text.
    services.mqtt->state.mode.set(ExternalPowerMQTTRuntimeMode::testing);
    services.mqtt->connection.set(ExternalPowerMQTTClientState::failed("The broker refused the connection."));
    ui::Node root = devices.body();
    EXPECT_TRUE(ui::showsText(ui::node(root, "devices.mqtt.clientError"), "The broker refused the connection."));
    // Drops the calls logged so far, leaving the one made by the button press.
    log.clear();
    ui::press(ui::node(root, "devices.mqtt.stopTest"));
    EXPECT_EQ(log.calls, (std::vector<std::string>{"mqtt.stopTest"}));
}

}  // namespace
}  // namespace zolvat
