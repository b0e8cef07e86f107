// The Energy section's recorded telemetry and the evidence behind every power figure.

#include "app/ZolvatController.hpp"
#include "app/cockpit/EnergyCockpitView.hpp"
#include "app/cockpit/MetricCard.hpp"
#include "app/cockpit/StatusPresentation.hpp"
#include "app/reports/TelemetryTimelineChart.hpp"
#include "base/LocalizedStrings.hpp"
#include "ui/NumberText.hpp"

namespace zolvat {

using ui::Node;

namespace {

// The series that count as SoC power evidence. The header badge and evidenceSection both loop over
// this list, so a metric added here changes both decisions, while socEstimateGroup names its cards
// one by one and would need a card of its own for the new series.
constexpr TelemetryMetric kSoCMetrics[] = {TelemetryMetric::cpuPower, TelemetryMetric::gpuPower, TelemetryMetric::anePower,
                                           TelemetryMetric::socPower};

// Common frame for the history cards and the integrated energy cards, so both keep the same
// padding, corner and background. The items are taken by value and moved into the stack; a caller
// that moves its vector in must not use it afterwards.
Node evidenceCard(std::vector<Node> items) {
    Node card = ui::VStack(std::move(items), 12);
    card.set("alignment", "leading").set("padding", "18").set("background", "secondary.windowBackground")
        .set("cornerRadius", "16").set("cornerStyle", "continuous");
    return card;
}

Node footnoteText(const std::string& text) { return ui::Text(text).font("caption").foreground("secondary"); }

// Gate for the optional cards and groups. historyCard draws a card even for an empty series, so a
// caller that wants no blank card has to ask here first.
bool hasSamples(const TelemetryBuffer& buffer, TelemetryMetric metric) { return !buffer.samplesFor(metric).empty(); }

}  // namespace

Node EnergyCockpitView::badge(const std::string& text, const std::string& textStyle, const std::string& tint) {
    Node badge = ui::Text(text).font("caption2.bold").foreground(textStyle);
    badge.set("padding.horizontal", "8").set("padding.vertical", "4").set("background", tint + "@0.10")
        .set("cornerStyle", "continuous");
    return badge;
}

// The spacer pushes the badge to the far edge, and top alignment keeps symbol and badge level with
// the title when a long explanation wraps over several lines.
Node EnergyCockpitView::groupHeader(const std::string& symbol, const std::string& tint, const std::string& title,
                                    const std::string& explanation, Node badge) {
    Node titles = ui::VStack({ui::Text(title).font("headline"), footnoteText(explanation)}, 3);
    titles.set("alignment", "leading");
    Node row = ui::HStack({ui::Image(symbol).foreground(tint), std::move(titles), ui::Spacer(), std::move(badge)}, 10);
    row.set("alignment", "top");
    return row;
}

// The four placeholders are filled by position, so the values must stay in the order minimum,
// median, 95th percentile, maximum. The line carries no unit, because the same text serves
// percentages, watts, temperatures and fan speed.
std::string EnergyCockpitView::summaryLine(const TelemetrySummary& summary) {
    auto n = [](double value) { return ui::decimalText(value, 0, 1); };
    return localizedFormat("min %@ · p50 %@ · p95 %@ · max %@",
                           {n(summary.minimum), n(summary.median), n(summary.percentile95), n(summary.maximum)});
}

// A series without a summary keeps its title and spacer and just loses the figures, so the card
// does not show made-up zeros.
Node EnergyCockpitView::historyHeader(const std::string& title, const std::optional<TelemetrySummary>& summary) const {
    Node row = ui::HStack({ui::Text(title).font("headline"), ui::Spacer()});
    if (summary) row.add(ui::Text(summaryLine(*summary)).font("caption.monospacedDigit").foreground("secondary"));
    return row;
}

// Asks the buffer twice for the same metric: once for the summary in the header and once for the
// samples behind the chart. The identifier comes from the metric alone, as in "energy.history."
// plus its name, so a metric should have only one history card in the section; a second would
// repeat the identifier.
Node EnergyCockpitView::historyCard(const std::string& title, TelemetryMetric metric, const std::string& tint,
                                    std::optional<std::string> footnote) const {
    const TelemetryBuffer& telemetry = buffer();
    std::vector<Node> items{historyHeader(title, telemetry.summary(metric)),
                            TelemetryTimelineChart(telemetry.samplesFor(metric), metric, tint).body()};
    if (footnote) items.push_back(footnoteText(*footnote));
    return evidenceCard(std::move(items)).id("energy.history." + std::string(toString(metric)));
}

// The cadence line is worked out from both the recorded buffer and the recorder's sampling
// interval, so it is rebuilt on each draw with the rest of the header.
Node EnergyCockpitView::telemetryTitle() const {
    Node stack = ui::VStack({ui::Text(localizedString("Local telemetry")).font("title2.bold"),
                             footnoteText(status::telemetryCadenceSummary(buffer(), controller_->telemetryRecorder().samplingInterval()))},
                            3);
    stack.set("alignment", "leading");
    return stack;
}

// The badge names the sources that have actually left samples in the buffer, not those that are
// merely installed. One helper sensor reading or a single sample in any SoC series is enough to
// turn "PUBLIC API" into "PUBLIC + HELPER".
Node EnergyCockpitView::telemetryHeader() const {
    const TelemetryBuffer& telemetry = buffer();
    bool helper = status::hasHelperSensorTelemetry(telemetry);
    // Once the flag is true it stays true, and the short circuit spares the remaining series from
    // being fetched.
    for (TelemetryMetric metric : kSoCMetrics) helper = helper || hasSamples(telemetry, metric);
    Node row = ui::HStack({telemetryTitle(), ui::Spacer(),
                           badge(localizedString(helper ? "PUBLIC + HELPER" : "PUBLIC API"), "blue", "blue").id("energy.telemetry.badge")});
    row.id("energy.telemetry.header").set("alignment", "firstTextBaseline");
    return row;
}

// The observed maximum is the headline figure; the average and the coverage go into the detail
// line, so a maximum drawn from few sensors can be recognised. With 7 qualified channels out of 8
// expected the line ends in "coverage 7/8". Only the gpu family gets the GPU title and red; any
// other value takes the CPU wording and orange.
Node EnergyCockpitView::temperatureAggregateCard(const TemperatureSensorAggregate& aggregate) {
    bool gpu = aggregate.family == TemperatureSensorFamily::gpu;
    std::string detail = localizedFormat("Observed-zone average %@ °C · coverage %@/%@",
                                         {ui::decimalText(aggregate.observedSensorAverageCelsius, 1, 1),
                                          std::to_string(aggregate.qualifiedChannelCount),
                                          std::to_string(aggregate.expectedChannelCount)});
    return MetricCard(localizedString(gpu ? "GPU observed sensor maximum" : "CPU observed sensor maximum"),
                      ui::decimalText(aggregate.observedSensorMaximumCelsius, 1, 1) + " °C", detail, "thermometer.high",
                      gpu ? "red" : "orange")
        .body();
}

// Identifiers come from the sensor family, so they stay distinct as long as each family appears
// once in the list. An empty result is meaningful: smcSensorGroup then leaves out the grid
// together with its notes.
std::vector<Node> EnergyCockpitView::temperatureAggregateCards() const {
    std::vector<Node> cards;
    for (const auto& aggregate : temperatureAggregates()) {
        cards.push_back(temperatureAggregateCard(aggregate).id("energy.aggregate." + std::string(toString(aggregate.family))));
    }
    return cards;
}

Node EnergyCockpitView::smcSensorGroup() const {
    const auto& probes = controller_->hardwareHelper().sensorProbes().value();
    // Changes wording only, namely the badge and the note under the aggregates. The cards and
    // histories are built in the same way for either source.
    const bool hwmon = hwmonStandsInForSMC(probes);
    Node group = ui::VStack({groupHeader("thermometer.variable.and.figure", "orange",
                                         localizedString("Qualified read-only hardware sensors"),
                                         localizedString("Private SMC readings qualified on this Mac with two typed reads and "
                                                         "physical bounds. Useful for local trends; absolute accuracy is not "
                                                         "externally calibrated. Fan control remains disabled."),
                                         badge(localizedString(hwmon ? "HWMON · READ ONLY" : "PRIVATE SMC · READ ONLY"),
                                               "secondary", "orange"))},
                            14);
    auto cards = temperatureAggregateCards();
    // The grid, the note on what the aggregates cover and the source line belong together. Without
    // aggregates the note would refer to sensors that are not on screen, so all three are skipped.
    if (!cards.empty()) {
        Node grid = ui::Container(ui::NodeKind::grid, {}, std::move(cards));
        grid.set("columns", "adaptive(minimum: 260)").set("spacing", "12").set("alignment", "center");
        group.add(std::move(grid));
        group.add(footnoteText(localizedString(hwmon ? "Aggregates cover only the processor and graphics hwmon sensors shown "
                                                       "above. They are not per-core temperatures."
                                                     : "Aggregates cover only the allowlisted SMC zones shown above. They are "
                                                       "not per-core temperatures.")));
        // The source line appears only when another source is reported as standing in for the SMC
        // backend.
        if (auto source = standInSource(probes, HardwareSensorBackend::appleSMC)) {
            group.add(footnoteText(localizedFormat("Read from %@", {*source})).id("energy.aggregate.source"));
        }
    }
    const TelemetryBuffer& telemetry = buffer();
    // Each history is tested on its own, since the group as a whole may be shown when only some of
    // these series hold samples. A machine that records temperatures but no fan speed gets no
    // empty fan card.
    if (hasSamples(telemetry, TelemetryMetric::cpuTemperature)) {
        group.add(historyCard(localizedString("CPU sensor temperatures"), TelemetryMetric::cpuTemperature, "orange"));
    }
    if (hasSamples(telemetry, TelemetryMetric::gpuTemperature)) {
        group.add(historyCard(localizedString("GPU sensor temperatures"), TelemetryMetric::gpuTemperature, "red"));
    }
    if (hasSamples(telemetry, TelemetryMetric::fanSpeed)) {
        group.add(historyCard(localizedString("Fan speed"), TelemetryMetric::fanSpeed, "cyan"));
    }
    group.id("energy.smcSensors").set("alignment", "leading");
    return group;
}

// Takes the last element as the newest, which relies on the buffer handing out samples in time
// order. The empty check must come first, because back() on an empty container is undefined.
std::optional<TelemetrySample> EnergyCockpitView::latestSystemPowerSample() const {
    auto samples = buffer().samplesFor(TelemetryMetric::systemPower);
    if (samples.empty()) return std::nullopt;
    return samples.back();
}

// The ± figure needs both the calibrated label and a stored uncertainty; if either is absent, the
// text falls back to the statement that no error bound is verified. Only the newest sample counts,
// so the wording can change with the next reading while older samples in the chart stay as they
// were.
std::string EnergyCockpitView::externalPowerCalibrationDetail() const {
    auto latest = latestSystemPowerSample();
    if (latest && latest->accuracy == TelemetryAccuracy::externallyCalibrated && latest->absoluteUncertainty) {
        return localizedFormat("External meter with independently verified calibration · ±%@ W",
                               {ui::decimalText(*latest->absoluteUncertainty, 0, 2)});
    }
    return localizedString("External meter reading with no independently verified absolute error bound.");
}

// Follows the newest sample too. An empty series counts as not characterized, so the badge never
// claims calibration without a reading behind it.
std::string EnergyCockpitView::externalPowerBadge() const {
    auto latest = latestSystemPowerSample();
    bool calibrated = latest && latest->accuracy == TelemetryAccuracy::externallyCalibrated;
    return localizedString(calibrated ? "CALIBRATED" : "NOT CHARACTERIZED");
}

// The history card is always part of the group, which is why evidenceSection asks for whole-system
// samples before calling this.
Node EnergyCockpitView::externalPowerGroup() const {
    Node group = ui::VStack({groupHeader("bolt.horizontal.circle.fill", "cyan", localizedString("External whole-system power"),
                                         externalPowerCalibrationDetail(), badge(externalPowerBadge(), "cyan", "cyan")),
                             historyCard(localizedString("Whole-system power"), TelemetryMetric::systemPower, "cyan")},
                            14);
    // The card is optional: when the series cannot be integrated the condition is false and the
    // group ends with the history card. The result is moved out because it is not needed again.
    if (auto integrated = energyEstimateCard(localizedString("Integrated whole-system energy"), TelemetryMetric::systemPower,
                                             "cyan",
                                             localizedString("Derived only from the qualified external-meter series. Missing "
                                                             "intervals are excluded."))) {
        group.add(std::move(*integrated));
    }
    group.id("energy.externalPower").set("alignment", "leading");
    return group;
}

// Shown as soon as any one of the SoC series has samples, so the history cards here can meet an
// empty series and are drawn regardless. Only the integrated card may drop out.
Node EnergyCockpitView::socEstimateGroup() const {
    Node group = ui::VStack({groupHeader("waveform.path.ecg.rectangle", "purple", localizedString("Estimated SoC power"),
                                         localizedString("Apple powermetrics estimates for CPU, GPU and ANE. Use only for trends "
                                                         "on this Mac, never to compare devices; not a precise measurement of "
                                                         "the whole Mac or wall-socket consumption."),
                                         badge(localizedString("ESTIMATE"), "purple", "purple")),
                             historyCard(localizedString("Combined SoC power"), TelemetryMetric::socPower, "purple")},
                            14);
    // Integrates the combined series as recorded rather than adding up the CPU, GPU and ANE
    // series, so the total does not depend on those three having samples at the same moments.
    if (auto integrated = energyEstimateCard(localizedString("Integrated SoC energy estimate"), TelemetryMetric::socPower,
                                             "purple",
                                             localizedString("Derived from Apple's combined SoC estimate. This is not total "
                                                             "Mac, battery, adapter, or wall-socket energy."))) {
        group.add(std::move(*integrated));
    }
    Node grid = ui::Container(ui::NodeKind::grid, {},
                              {historyCard(localizedString("CPU power"), TelemetryMetric::cpuPower, "blue"),
                               historyCard(localizedString("GPU power"), TelemetryMetric::gpuPower, "indigo")});
    grid.set("columns", "adaptive(minimum: 300)").set("spacing", "14").set("alignment", "leading");
    group.add(std::move(grid));
    group.add(historyCard(localizedString("Neural Engine power"), TelemetryMetric::anePower, "pink"));
    group.id("energy.socEstimate").set("alignment", "leading");
    return group;
}

// The coverage fraction is scaled to a percentage here, so 0.94 reads "94% covered". The gap pill
// appears from the first excluded gap on; an unbroken series shows just coverage and duration.
std::vector<Node> EnergyCockpitView::energyEstimatePills(const EnergyEstimate& estimate) {
    std::vector<Node> pills;
    pills.push_back(StatusPill(localizedFormat("%@% covered", {ui::decimalText(estimate.coverageFraction * 100, 0, 0)}),
                               "checkmark.circle")
                        .body());
    pills.push_back(StatusPill(status::hoursMinutesText(estimate.integratedDuration), "clock").body());
    if (estimate.skippedGapCount >= 1) {
        pills.push_back(
            StatusPill(localizedFormat("%@ gaps excluded", {std::to_string(estimate.skippedGapCount)}), "line.diagonal").body());
    }
    return pills;
}

std::optional<Node> EnergyCockpitView::energyEstimateCard(const std::string& title, TelemetryMetric metric,
                                                          const std::string& tint, const std::string& footnote) const {
    // Declared outside the try block because everything below it reads the result. Only the
    // integration error is turned into a missing card; any other exception passes on to the
    // caller.
    EnergyEstimate estimate;
    try {
        estimate = EnergyIntegrationPolicy::integrate(buffer().samplesFor(metric), 600);
    } catch (const EnergyIntegrationError&) {
        // A series that cannot be integrated shows no total at all.
        return std::nullopt;
    }
    Node energy = ui::Text(ui::decimalText(estimate.wattHours, 0, 3) + " Wh").font("title3.bold.monospacedDigit").foreground(tint);
    Node titleRow = ui::HStack({ui::Text(title).font("headline"), ui::Spacer(), std::move(energy)});
    titleRow.set("alignment", "firstTextBaseline");
    Node pills = ui::HStack(energyEstimatePills(estimate), 8);
    pills.set("alignment", "center");
    std::vector<Node> items{std::move(titleRow), std::move(pills)};
    // The bound is printed only when the integration supplies one. Its absence means the
    // uncertainty is unknown, which must not be shown as ±0.
    if (estimate.absoluteUncertaintyWattHours) {
        items.push_back(ui::Text(localizedFormat("Integrated uncertainty bound ±%@ Wh",
                                                 {ui::decimalText(*estimate.absoluteUncertaintyWattHours, 0, 3)}))
                            .font("caption.monospacedDigit")
                            .foreground("secondary"));
    }
    items.push_back(EnergyCumulativeChart(estimate, title, tint).body());
    items.push_back(footnoteText(footnote));
    // The prefix differs from the one in historyCard, so the history and the integrated card of
    // one metric can stand in the same group without sharing an identifier.
    return evidenceCard(std::move(items)).id("energy.integrated." + std::string(toString(metric)));
}

// Battery and thermal pressure histories are always drawn, even while still empty; every other
// block waits for samples of its own. The order of the calls is the order on screen.
Node EnergyCockpitView::evidenceSection() const {
    const TelemetryBuffer& telemetry = buffer();
    Node block = ui::VStack({telemetryHeader(), historyCard(localizedString("Battery history"), TelemetryMetric::batteryPercent, "green")}, 18);
    if (hasSamples(telemetry, TelemetryMetric::batteryPower)) {
        block.add(historyCard(localizedString("Battery-terminal power history"), TelemetryMetric::batteryPower, "cyan",
                              localizedString("Derived from public IOKit voltage and current. This is battery-terminal "
                                              "magnitude, not adapter, wall-socket, or whole-Mac power; no calibration "
                                              "uncertainty is known.")));
    }
    block.add(historyCard(localizedString("Thermal pressure history"), TelemetryMetric::thermalPressure, "orange"));
    if (status::hasHelperSensorTelemetry(telemetry)) block.add(smcSensorGroup());
    if (hasSamples(telemetry, TelemetryMetric::systemPower)) block.add(externalPowerGroup());
    bool soc = false;
    // Repeats the test behind the header badge, so whenever this group is visible the badge also
    // mentions the helper. Samples in one series suffice, for instance the Neural Engine alone.
    for (TelemetryMetric metric : kSoCMetrics) soc = soc || hasSamples(telemetry, metric);
    if (soc) block.add(socEstimateGroup());
    // The recorder's warning is ready-made text, so it is marked verbatim instead of going through
    // localizedString like the fixed strings around it.
    if (const auto& warning = controller_->telemetryRecorder().persistenceWarning()) {
        Node label = ui::Label(*warning, "exclamationmark.triangle.fill").font("caption").foreground("primary,orange");
        block.add(std::move(label.id("energy.telemetry.warning").set("verbatim", "true")));
    }
    block.id("energy.evidence").set("alignment", "leading");
    return block;
}

}  // namespace zolvat
