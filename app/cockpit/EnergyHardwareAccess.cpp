// The Energy section's battery and thermal cards and the hardware access card.

#include "app/ZolvatController.hpp"
#include "app/cockpit/BrightnessControlRow.hpp"
#include "app/cockpit/EnergyCockpitView.hpp"
#include "app/cockpit/MetricCard.hpp"
#include "app/cockpit/StatusPresentation.hpp"
#include "app/hardware/HardwareCapabilityPresentation.hpp"
#include "app/monitors/ThermalMonitor.hpp"
#include "base/LocalizedStrings.hpp"

#include <cmath>

namespace zolvat {

using ui::Node;

namespace {

// A state the system may add later counts as serious.
ThermalPressure pressureOf(int thermalState) {
    return thermalPressureFromRawValue(thermalState).value_or(ThermalPressure::serious);
}

// The switch has no default, which lets a compiler warn when a new pressure level lacks a colour.
// The return after it covers values outside the enumeration and uses the colour of serious, in
// line with the fallback in pressureOf.
std::string pressureTint(ThermalPressure pressure) {
    switch (pressure) {
        case ThermalPressure::nominal: return "green";
        case ThermalPressure::fair: return "yellow";
        case ThermalPressure::serious: return "orange";
        case ThermalPressure::critical: return "red";
    }
    return "orange";
}

// An empty value style leaves the text in its default colour. The title is also set as the label
// of the whole row, and the row is returned without an identifier so that each caller can chain
// its own.
Node labeledRow(const std::string& title, const std::string& value, const std::string& valueStyle = {}) {
    Node valueText = ui::Text(value);
    if (!valueStyle.empty()) valueText.foreground(valueStyle);
    Node row = ui::HStack({ui::Text(title), ui::Spacer(), std::move(valueText)});
    row.set("style", "labeledContent").label(title);
    return row;
}

Node secondaryCaption(const std::string& text) { return ui::Text(text).font("caption").foreground("secondary"); }

}  // namespace

// Takes the values from the monitors first and then builds the cards. The time to full and the
// charge estimate are fetched once and handed to both the value and the detail of the charge card,
// so the two lines describe the same estimate.
std::vector<Node> EnergyCockpitView::metricCards() const {
    BatteryMonitoring& battery = controller_->batteryMonitor();
    BatteryHealthStatus health = battery.health();
    std::optional<std::string> condition = battery.healthCondition();
    std::optional<int> timeToFull = battery.systemTimeToFullMinutes();
    std::optional<BatteryChargeEstimate> estimate = controller_->telemetryRecorder().chargeEstimate();
    auto reading = battery.electricalReading();
    int thermalState = controller_->thermalMonitor().currentState();
    ThermalPressure pressure = pressureOf(thermalState);

    std::vector<Node> cards;
    // Adds the common prefix, so "battery" becomes "energy.metric.battery". The short names must
    // stay unique within this method.
    auto add = [&cards](const char* id, MetricCard card) { cards.push_back(card.body().id(std::string("energy.metric.") + id)); };
    add("battery", MetricCard(localizedString("Battery"), std::to_string(battery.batteryLevel()) + "%",
                              status::powerSourceTitle(battery.isOnBattery(), battery.isCharging()), "battery.75percent", "green"));
    // A condition reported by the system replaces the general note. Only poor health turns the
    // card orange; every other status, including one that is not known, stays green.
    add("health", MetricCard(localizedString("Battery health"), title(health),
                             condition ? *condition : localizedString("Reported by macOS"), "heart.text.clipboard",
                             health == BatteryHealthStatus::poor ? "orange" : "green"));
    add("charge", MetricCard(localizedString("Charge estimate"),
                             status::chargeEstimateValue(battery.isCharging(), timeToFull, estimate),
                             status::chargeEstimateDetail(battery.isCharging(), timeToFull, estimate), "bolt.fill",
                             battery.isCharging() ? "green" : "secondary"));
    // A missing reading is passed on as it is: the status functions receive the empty optional and
    // choose the text, while the tint drops from cyan to secondary.
    add("power", MetricCard(localizedString("Battery electrical power"), status::batteryPowerValue(reading),
                            status::batteryFlowDetail(reading), "bolt.horizontal.circle", reading ? "cyan" : "secondary"));
    add("lowPower", MetricCard(localizedString("Low Power Mode"),
                               localizedString(battery.isLowPowerModeEnabled() ? "On" : "Off"), localizedString("Read from macOS"),
                               "leaf", "mint"));
    // The title is made from the raw system state, the interpretation and tint from the mapped
    // pressure. For a raw value the enumeration does not know, the latter two therefore show
    // serious and orange.
    add("thermal", MetricCard(localizedString("Thermal & performance"), ThermalMonitor::stateTitle(thermalState),
                              localizedFormat("%@ · not a measured clock frequency", {status::thermalInterpretationTitle(pressure)}),
                              "thermometer.medium", pressureTint(pressure)));
    return cards;
}

Node EnergyCockpitView::metricGrid() const {
    Node grid = ui::Container(ui::NodeKind::grid, {}, metricCards());
    grid.id("energy.metrics").set("lazy", "true").set("columns", "adaptive(minimum: 210)").set("spacing", "14");
    return grid;
}

// Drawing only reads state. Sensor tests, DDC reads and opening the settings happen solely inside
// the button callbacks, so a redraw, including the periodic ones, must not start any of them.
Node EnergyCockpitView::hardwareAccessCard() const {
    Node card = ui::VStack({ui::Label(localizedString("Hardware access"), "cpu").font("headline")}, 12);
    card.set("alignment", "leading");
    HardwareHelperManaging& helper = controller_->hardwareHelper();
    // Read once, so that the guardian, the probes and the sensor evidence are all judged against
    // the same instant within one draw.
    const Date now = controller_->now();
    // Rows whose verdict ages with time are redrawn every 5 seconds as well.
    auto ticking = [](Node row) { return row.set("timelineSchedule", "periodic(5)"); };
    card.add(labeledRow(localizedString("Helper status"), helper.state().value().label()).id("energy.helper.status"));
    FanGuardianConnectionStatus guardian = helper.guardianStatus(now);
    card.add(ticking(labeledRow(localizedString("Fan recovery guardian"), label(guardian),
                                guardian == FanGuardianConnectionStatus::crashRecoveryReady ? "primary" : "orange"))
                 .id("energy.helper.guardian"));
    // Only the presence of an error matters here; its content is not shown, and the fixed sentence
    // stands in for it.
    if (helper.lastSensorError().value()) {
        card.add(ui::Label(localizedString("Privileged sensor evidence is unavailable; previous capability claims were "
                                           "revoked."),
                           "waveform.path.ecg.rectangle")
                     .font("caption")
                     .foreground("primary,orange")
                     .id("energy.helper.sensorError"));
    }
    const auto& assessments = helper.capabilities().assessments;
    // Walks the fixed list instead of the map, which keeps the rows in a stable order. A
    // capability without an assessment gets no row, since nothing has been established about it
    // yet.
    for (HardwareCapability capability : allHardwareCapabilities) {
        auto found = assessments.find(capability);
        if (found == assessments.end()) continue;
        card.add(labeledRow(localizedTitle(capability), localizedTitle(capability, found->second.availability))
                     .id("energy.capability." + std::string(toString(capability))));
    }
    for (const auto& probe : helper.sensorProbePresentations(now)) {
        // Orange marks evidence that is not current, whatever its state, and current evidence that
        // is neither qualified nor unsupported. A qualified probe with outdated evidence is thus
        // orange, while a current finding that the hardware is unsupported stays primary, because
        // there is nothing to act on.
        bool attention = probe.evidenceStatus != HardwareSensorProbeEvidenceStatus::current ||
                         (probe.state != HardwareSensorProbeState::qualified &&
                          probe.state != HardwareSensorProbeState::unsupportedHardware);
        card.add(ticking(labeledRow(localizedTitle(probe.backend), localizedStatus(probe), attention ? "orange" : "primary"))
                     .id("energy.probe." + std::string(toString(probe.backend))));
    }
    // The age of the evidence and the test button make sense only with a working helper, so both
    // vanish in any other lifecycle state.
    if (helper.state().value().is<HardwareHelperLifecycleState::Healthy>()) {
        HardwareEvidenceFreshness freshness =
            HardwareEvidenceFreshnessPolicy::freshness(helper.lastSampleAt().value(), now, Seconds(helper.samplingInterval()));
        card.add(ticking(labeledRow(localizedString("Sensor evidence"), localizedTitle(freshness),
                                    isStale(freshness) ? "orange" : "primary"))
                     .id("energy.helper.sensorEvidence"));
        // While a test runs the button changes its title and is disabled, which keeps a second
        // test from being started from here.
        bool testing = helper.isQualifyingSensors().value();
        // The callback runs after this method has returned, so it holds a pointer to the helper
        // itself, not to the local reference. The helper must outlive the drawn button.
        Node test = ui::Button(localizedString(testing ? "Testing sensors…" : "Test Sensors Now"),
                               [helper = &helper] { helper->qualifySensors(); });
        test.symbol = "waveform.path.ecg.rectangle";
        card.add(std::move(test.id("energy.helper.testSensors").disabled(testing)));
    }

    DisplayBrightnessMonitoring& monitor = brightnessMonitor();
    const std::vector<DisplayBrightnessReading>& readings = monitor.fields().readings.value();
    if (!readings.empty()) {
        card.add(ui::Divider());
        // The number shown is the position counted from 1, whereas the identifier uses the
        // display's own id and so follows the display if the order changes. The row state lives in
        // the shared view state, because the row itself is built anew on each draw.
        for (std::size_t i = 0; i < readings.size(); ++i) {
            card.add(BrightnessControlRow(static_cast<int>(i) + 1, readings[i], monitor,
                                          state_->brightnessRows.stateFor(readings[i]))
                         .body()
                         .id("energy.brightness." + std::to_string(readings[i].id)));
        }
    }
    card.add(ui::Divider());

    const DDCCIExternalProbeState& probe = monitor.fields().ddcProbeState.value();
    bool probing = probe.kind == DDCCIExternalProbeState::Case::probing;
    // Only a refused probe is highlighted; a probe that is idle, running or finished keeps the
    // secondary colour.
    Node summary = ui::Text(status::ddcProbeSummary(probe)).font("caption")
                       .foreground(probe.kind == DDCCIExternalProbeState::Case::refused ? "orange" : "secondary");
    Node titles = ui::VStack({ui::Label(localizedString("External monitor brightness"), "display.2"), std::move(summary.id("energy.ddc.summary"))});
    titles.set("alignment", "leading");
    Node test = ui::Button(localizedString(probing ? "Reading DDC…" : "Test DDC Read"),
                           [monitor = &monitor] { monitor->probeExternalDisplays(); });
    test.symbol = "waveform.path.ecg";
    test.id("energy.ddc.test").disabled(probing);
    Node header = ui::HStack({std::move(titles), ui::Spacer(), std::move(test)});
    card.add(std::move(header.id("energy.ddc.header").set("alignment", "firstTextBaseline")));
    // A bus the user may not open refuses its display for a reason the person can remove.
    for (std::size_t i = 0; i < probe.unopenedBusReasons.size(); ++i) {
        Node reason = ui::Text(probe.unopenedBusReasons[i]).font("caption").foreground("orange");
        // The reasons are plain strings without an id of their own, so the position in the list
        // has to serve as identifier.
        card.add(std::move(reason.id("energy.ddc.unopenedBus." + std::to_string(i))));
    }
    const auto& ddc = monitor.fields().ddcReadings.value();
    for (std::size_t i = 0; i < ddc.size(); ++i) {
        // The reading is a fraction and is rounded to a whole percentage: 0.756 becomes 75.6 and
        // is shown as 76%. The binding strength follows it, so the figure is seen together with
        // how firmly it was matched to a display.
        std::string value = std::to_string(std::lround(ddc[i].value * 100)) + "% · " + localizedTitle(ddc[i].bindingStrength);
        card.add(labeledRow(localizedFormat("External display %@", {std::to_string(i + 1)}), value)
                     .id("energy.ddc.display." + std::to_string(ddc[i].id)));
    }
    card.add(secondaryCaption(localizedString("This explicit test sends two read-only luminance queries. It never changes the "
                                              "monitor, and any display, framebuffer, bus, or topology ambiguity is refused.")));
    // Recovery states that have no notice yield an empty optional, and then no warning is drawn.
    if (auto warning = localizedNotice(monitor.fields().ddcRecoveryBootstrapState.value())) {
        Node label = ui::Label(*warning, "exclamationmark.shield.fill").font("caption").foreground("primary,orange");
        card.add(std::move(label.id("energy.ddc.recovery.warning")));
    }
    card.add(secondaryCaption(localizedString("The helper is optional and will be embedded in the signed direct build. "
                                              "Installation, approval, health, restart, and removal are managed from Zolvat "
                                              "Settings.")));
    // Copies the actions into the callback, so it does not depend on this view still existing when
    // clicked. The check is needed because the constructor's default leaves openSettings empty,
    // and calling an empty std::function throws.
    Node manage = ui::Button(localizedString("Manage Hardware Helper"), [actions = actions_] {
        if (actions.openSettings) actions.openSettings();
    });
    manage.kind = ui::NodeKind::link;
    manage.symbol = "gearshape.arrow.triangle.2.circlepath";
    card.add(std::move(manage.id("energy.manageHelper")));
    return card;
}

// Returns a copy of the helper's current list, so a caller can iterate over it without depending
// on the helper's own storage.
std::vector<TemperatureSensorAggregate> EnergyCockpitView::temperatureAggregates() const {
    return controller_->hardwareHelper().temperatureAggregates().value();
}

}  // namespace zolvat
