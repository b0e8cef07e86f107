/*
 * Builds the Devices page as a node tree, reading the controller's current state on each body()
 * call instead of keeping a copy of it. The power card supplies its own tree, and the display,
 * inventory and lifecycle cards follow it. Clearing the history takes two steps: the lifecycle
 * card's button only raises a confirmation flag, and the confirmation's closure then calls
 * clearPeripheralHistory(), which stores a result text. A change to the flag or to that text shows
 * only in a tree built afterwards.
 */
#include "app/cockpit/DevicesCockpitView.hpp"

#include "app/AppState.hpp"
#include "app/ZolvatController.hpp"
#include "app/cockpit/CockpitLayout.hpp"
#include "app/cockpit/PeripheralCaptions.hpp"
#include "app/power/ExternalPowerMQTTCard.hpp"
#include "base/LocalizedStrings.hpp"
#include "ui/DateText.hpp"

namespace zolvat {

using ui::Node;
using ui::NodeKind;

// controller_ is declared before powerCard_, so it is already bound when the card's initializer
// reads it; swapping the two members in the class would break that. The controller is not owned
// and must outlive the view. Saved values are loaded here and not in body(), so this view does not
// ask for them again on a rebuild.
DevicesCockpitView::DevicesCockpitView(ZolvatController& controller)
    : controller_(controller),
      powerCard_(std::make_unique<ExternalPowerMQTTCard>(controller_.externalPowerMQTT(), controller_.mainLoop())) {
    powerCard_->loadSavedValues();
}

// Defaulted here because the header only forward-declares ExternalPowerMQTTCard, and unique_ptr
// needs the complete type to delete it.
DevicesCockpitView::~DevicesCockpitView() = default;

// Success and failure both leave a line for lifecycleCard() to show, stored already localized. A
// later call overwrites it and nothing else resets it, so it stays for the life of the view.
void DevicesCockpitView::clearPeripheralHistory() {
    peripheralHistoryClearResult_ = localizedString(
        controller_.peripheralMonitor().clearHistory()
            ? "Peripheral lifecycle history was cleared."
            : "Peripheral lifecycle history could not be cleared. The existing archive was preserved.");
}

// The count form needs both counts. A zero is still a value, so previous 0 and current 1 give
// "Count 0 → 1", while a missing current count gives "Availability changed".
std::string DevicesCockpitView::eventDetail(const PeripheralLifecycleEvent& event) {
    std::string detail = event.previousCount && event.currentCount
                             ? localizedFormat("Count %@ → %@", {std::to_string(*event.previousCount),
                                                                    std::to_string(*event.currentCount)})
                             : localizedString("Availability changed");
    // Added after either form, as in "Count 2 → 1 · Correlated with the active mission"; the id
    // itself is not shown.
    if (event.missionID) detail += " · " + localizedString("Correlated with the active mission");
    return detail;
}

Node DevicesCockpitView::displaysCard() const {
    AppState& appState = controller_.appState();
    return cockpit::card({cockpit::heading(localizedString("Displays"), "display.2"),
                          cockpit::labeledRow(localizedString("External display"),
                                              localizedString(appState.isExternalDisplayConnected.value() ? "Connected"
                                                                                                          : "Not connected")),
                          cockpit::labeledRow(localizedString("Mac lid"),
                                              localizedString(appState.isLidClosed.value() ? "Closed" : "Open"))})
        .id("devices.displays");
}

// Until the monitor has a first snapshot the card shows progress in place of the rows.
Node DevicesCockpitView::inventoryCard() const {
    PeripheralMonitoring& monitor = controller_.peripheralMonitor();
    std::vector<Node> content{cockpit::heading(localizedString("Local peripheral inventory"), "cable.connector")};
    if (const auto& snapshot = monitor.timeline().latestSnapshot()) {
        // Walks the fixed list of kinds, so the rows keep their order from one snapshot to the
        // next. The id uses toString(kind) and not the displayed title, which keeps it apart from
        // the wording on screen.
        for (PeripheralKind kind : allPeripheralKinds) {
            const PeripheralObservation& observation = snapshot->observation(kind);
            content.push_back(cockpit::labeledRow(peripheralKindTitle(kind),
                                                  peripheralObservationText(observation.state, observation.count))
                                  .id("devices.inventory." + std::string(toString(kind))));
        }
        content.push_back(ui::Text(localizedString("Counts are aggregate public observations only. Zolvat stores no device "
                                                   "name, serial number, address, path, or peripheral power attribution."))
                              .font("caption")
                              .foreground("secondary"));
    } else {
        content.push_back(ui::Progress(localizedString("Establishing a local aggregate baseline…"), std::nullopt)
                              .id("devices.inventory.progress"));
    }
    // Tested outside the snapshot branches, so a storage warning can also appear below the
    // progress line.
    if (const auto& warning = monitor.persistenceWarning()) {
        content.push_back(cockpit::warningLine(*warning).id("devices.inventory.warning"));
    }
    return cockpit::card(std::move(content)).id("devices.inventory");
}

Node DevicesCockpitView::eventRow(const PeripheralLifecycleEvent& event) const {
    // Only these two changes count as a gain; any other change gets the minus symbol.
    bool increase = event.change == PeripheralLifecycleChange::attached ||
                    event.change == PeripheralLifecycleChange::becameAvailable;
    // Orange is kept for detached. A loss that is not a detachment therefore shows a minus in the
    // secondary colour, and both gains show a plus in that colour.
    Node symbol = ui::Image(increase ? "plus.circle" : "minus.circle")
                      .foreground(event.change == PeripheralLifecycleChange::detached ? "orange" : "secondary");
    symbol.set("width", "18");
    Node lines = ui::VStack({ui::Text(localizedFormat("%@ · %@", {peripheralKindTitle(event.kind),
                                                                   peripheralChangeTitle(event.change)})),
                             ui::Text(eventDetail(event)).font("caption").foreground("secondary")},
                            2);
    lines.set("alignment", "leading");
    Node row = ui::HStack({std::move(symbol), std::move(lines), ui::Spacer(),
                           ui::Text(ui::dateText(event.occurredAt, ui::DateTextStyle::dateTime)).font("caption").foreground("secondary")},
                          10);
    // The id comes from the event and not from its position, so a row keeps it when newer events
    // push it down.
    row.set("alignment", "firstTextBaseline").id("devices.event." + event.id.uuidString());
    return row;
}

Node DevicesCockpitView::lifecycleCard() const {
    // The tree is built in a const method, but its button closures must change the view, hence the
    // cast. They hold a bare pointer, so they must not run after the view is destroyed.
    auto* self = const_cast<DevicesCockpitView*>(this);
    const auto& events = controller_.peripheralMonitor().timeline().events();
    // This is the size of the whole history, not of the list below: 15 events give "15" above 12
    // rows.
    Node count = ui::Text(std::to_string(events.size())).foreground("secondary").id("devices.lifecycle.count");
    std::vector<Node> content{
        ui::HStack({cockpit::heading(localizedString("Recent lifecycle"), "clock.arrow.circlepath"), ui::Spacer(), std::move(count)})};
    if (events.empty()) {
        content.push_back(cockpit::emptyState(localizedString("No peripheral changes"), "cable.connector.slash",
                                              localizedString("The current aggregate inventory is the baseline. Future count "
                                                              "or availability changes appear here."))
                              .id("devices.lifecycle.empty"));
    } else {
        Node list = ui::VStack({}, 10);
        list.set("alignment", "leading").id("devices.lifecycle.events");
        // The newest event is last in the timeline, so the loop counts back from the end. With 15
        // events it lists indexes 14 down to 3 and leaves out the oldest three. The empty case is
        // handled above, so size() - 1 cannot wrap around.
        std::size_t shown = std::min(events.size(), kShownEvents);
        for (std::size_t offset = 0; offset < shown; ++offset) list.add(eventRow(events[events.size() - 1 - offset]));
        content.push_back(std::move(list));
    }
    content.push_back(ui::Divider());
    // Pressing this deletes nothing; it only asks for the confirmation below. The button is there
    // even when the list is empty.
    Node clear = ui::Button(localizedString("Clear peripheral lifecycle history"),
                            [self] { self->isConfirmingPeripheralHistoryClear_ = true; });
    clear.symbol = "trash.slash";
    clear.set("role", "destructive").id("devices.clearHistory");
    content.push_back(std::move(clear));
    if (peripheralHistoryClearResult_) {
        content.push_back(ui::Text(*peripheralHistoryClearResult_).font("caption").id("devices.clearResult"));
    }
    content.push_back(ui::Text(localizedString("Clearing events keeps the current aggregate inventory as the new baseline. "
                                               "Telemetry, missions, settings, and exported files are unchanged."))
                          .font("caption")
                          .foreground("secondary"));
    // Added on each build with the flag passed in, whether or not it is raised. Only the first
    // closure reaches clearPeripheralHistory(); the second just lowers the flag.
    content.push_back(cockpit::confirmation(
                          localizedString("Clear peripheral lifecycle history?"),
                          localizedString("This removes only the bounded local peripheral event history. The current "
                                          "aggregate inventory remains as the new baseline. This action cannot be undone."),
                          localizedString("Clear peripheral history"), isConfirmingPeripheralHistoryClear_,
                          [self] { self->clearPeripheralHistory(); },
                          [self] { self->isConfirmingPeripheralHistoryClear_ = false; })
                          .id("devices.clearConfirmation"));
    return cockpit::card(std::move(content)).id("devices.lifecycle");
}

Node DevicesCockpitView::body() const {
    std::vector<Node> content{cockpit::header(localizedString("Devices & integrations"),
                                              localizedString("Local hardware and opt-in integrations, each with an explicit "
                                                              "trust and accuracy boundary."))};
    if (powerCard_) content.push_back(powerCard_->body());
    content.push_back(displaysCard());
    content.push_back(inventoryCard());
    content.push_back(lifecycleCard());
    return cockpit::page(localizedString("Devices"), 1050, std::move(content)).id("cockpit.devices");
}

}  // namespace zolvat
