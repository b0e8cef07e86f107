/*
 * Describes two charts as UI nodes: recorded samples of one metric over time, and the cumulative
 * energy of an estimate. The timeline chart also produces an accessibility descriptor, which takes
 * its title and value range from the same helpers as the visible chart, so both agree on them.
 * Samples are split by channel, but the visible chart places them by capture time while the
 * descriptor places them by position in their series. The methods work only from the values given
 * at construction and leave those unchanged.
 */
#include "app/reports/TelemetryTimelineChart.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "base/LocalizedStrings.hpp"
#include "ui/DateText.hpp"
#include "ui/NumberText.hpp"

namespace zolvat {

using ui::Node;

namespace {

// The axes both charts share: five time marks showing hour and minute, value marks on the
// leading side, quaternary grid lines.
Node& withSharedAxes(Node& chart) {
    // Changes the given node in place and returns a reference to it. The callers return a Node by
    // value, so the result is built before their local chart is destroyed.
    return chart.set("xAxis.desiredCount", "5")
        .set("xAxis.grid", "quaternary")
        .set("xAxis.label", "hour.minute")
        .set("yAxis.position", "leading")
        .set("yAxis.grid", "quaternary")
        .set("height", ui::number(TelemetryTimelineChart::kHeight));
}

std::string rangeText(ChartValueRange range) { return ui::number(range.lowerBound) + "..." + ui::number(range.upperBound); }

}  // namespace

TelemetryTimelineChart::TelemetryTimelineChart(std::vector<TelemetrySample> samples, TelemetryMetric metric,
                                               std::string tint)
    : samples(std::move(samples)), metric(metric), tint(std::move(tint)) {}

std::string TelemetryTimelineChart::metricTitle(TelemetryMetric metric) {
    switch (metric) {
        case TelemetryMetric::batteryPercent: return localizedString("Battery percent");
        case TelemetryMetric::batteryVoltage: return localizedString("Battery voltage (V)");
        case TelemetryMetric::batteryCurrent: return localizedString("Battery current reported by IOKit (A)");
        case TelemetryMetric::batteryPower: return localizedString("Battery-terminal power magnitude (W)");
        case TelemetryMetric::thermalPressure: return localizedString("Thermal pressure");
        case TelemetryMetric::cpuTemperature: return localizedString("CPU temperature (°C)");
        case TelemetryMetric::gpuTemperature: return localizedString("GPU temperature (°C)");
        case TelemetryMetric::fanSpeed: return localizedString("Fan speed (RPM)");
        case TelemetryMetric::cpuPower: return localizedString("Estimated CPU power (W)");
        case TelemetryMetric::gpuPower: return localizedString("Estimated GPU power (W)");
        case TelemetryMetric::anePower: return localizedString("Estimated ANE power (W)");
        case TelemetryMetric::socPower: return localizedString("Estimated SoC power (W)");
        case TelemetryMetric::systemPower: return localizedString("Measured system power (W)");
        // These metrics have no title of their own and leave the switch to use the plain metric
        // name.
        case TelemetryMetric::isCharging:
        case TelemetryMetric::lowPowerMode:
        case TelemetryMetric::powerSource: break;
    }
    return std::string(toString(metric));
}

// Metrics with a fixed scale return early and ignore the samples, so their axis stays the same as
// data arrives. The others are fitted to the samples.
ChartValueRange TelemetryTimelineChart::valueDomain(const std::vector<TelemetrySample>& samples,
                                                    TelemetryMetric metric) {
    switch (metric) {
        case TelemetryMetric::batteryPercent: return {0, 100};
        case TelemetryMetric::thermalPressure: return {0, 3};
        case TelemetryMetric::cpuTemperature:
        case TelemetryMetric::gpuTemperature: return {0, 110};
        default: break;
    }
    // Must come before the search below, whose iterators can be dereferenced only for a non-empty
    // vector.
    if (samples.empty()) return metric == TelemetryMetric::fanSpeed ? ChartValueRange{0, 1100} : ChartValueRange{0, 1};
    auto [lowest, highest] = std::minmax_element(samples.begin(), samples.end(), [](const auto& a, const auto& b) {
        return a.value < b.value;
    });
    // Fan speed starts at zero with 10 percent headroom and a top of at least 1000: a highest
    // value of 2000 gives 2200, while 600 would give 660 and is raised to 1000.
    if (metric == TelemetryMetric::fanSpeed) return {0, std::max(highest->value * 1.1, 1000.0)};
    // Equal extremes would give a range of no height, so it is widened by one each way: a constant
    // 12.5 becomes 11.5 to 13.5.
    if (lowest->value == highest->value) return {lowest->value - 1, highest->value + 1};
    return {lowest->value, highest->value};
}

// Counts distinct channel identifiers and stops at the second. Samples without an identifier do
// not count, so one identified channel mixed with unidentified samples is still a single channel.
// Names are not looked at, so two channels sharing a name count as two.
bool TelemetryTimelineChart::isMultiChannel(const std::vector<TelemetrySample>& samples) {
    std::set<std::string> channels;
    for (const auto& sample : samples) {
        if (sample.channelIdentifier) channels.insert(*sample.channelIdentifier);
        if (channels.size() > 1) return true;
    }
    return false;
}

// A sample is filed under its channel name, else its channel identifier, else the metric title.
// Channels with the same name end up in one series. Samples keep their input order within a
// series, and the map orders the series by name.
std::map<std::string, std::vector<TelemetrySample>> TelemetryTimelineChart::seriesByName(
    const std::vector<TelemetrySample>& samples, TelemetryMetric metric) {
    std::map<std::string, std::vector<TelemetrySample>> series;
    for (const auto& sample : samples) {
        series[sample.channelName ? *sample.channelName
                                  : sample.channelIdentifier ? *sample.channelIdentifier : metricTitle(metric)]
            .push_back(sample);
    }
    return series;
}

Node TelemetryTimelineChart::body() const {
    if (samples.empty()) {
        Node placeholder = ui::VStack({ui::Label(localizedString("Collecting telemetry"), "chart.xyaxis.line"),
                                       ui::Text(localizedString("The first samples will appear automatically."))
                                           .foreground("secondary")});
        return placeholder.set("style", "contentUnavailable").set("height", ui::number(kHeight));
    }
    std::string title = metricTitle(metric);
    // With a single channel the series names below stay empty, so all points belong to one line.
    bool multiChannel = isMultiChannel(samples);
    std::vector<ui::ChartPoint> points;
    points.reserve(samples.size());
    for (const auto& sample : samples) {
        std::string series;
        if (multiChannel) {
            series = sample.channelName ? *sample.channelName
                                        : sample.channelIdentifier ? *sample.channelIdentifier : localizedString("Sensor");
        }
        points.push_back({series, sample.capturedAt.timeIntervalSinceReferenceDate, sample.value});
    }
    Node chart = ui::Chart(title, std::move(points));
    chart.set("x", localizedString("Time")).set("y", title).set("yDomain", rangeText(valueDomain(samples, metric)));
    if (multiChannel) {
        // Several channels are drawn as lines only, since filled areas would cover one another,
        // and the legend tells them apart. The tint is used only in the single-channel branch.
        chart.set("marks", "line").set("series", localizedString("Sensor")).set("lineWidth", "1.7").set("legend", "visible");
    } else {
        chart.set("marks", "area,line")
            .set("areaFill", "linearGradient(" + tint + " 0.3 top, " + tint + " 0.02 bottom)")
            .set("tint", tint)
            .set("lineWidth", "2")
            .set("legend", "hidden");
    }
    chart.set("lineCap", "round").set("lineJoin", "round").set("accessibility", "audioGraph");
    chart.label(title);
    return withSharedAxes(chart);
}

ui::ChartDescriptor TelemetryTimelineChart::makeChartDescriptor() const {
    auto groups = seriesByName(samples, metric);
    // There are no groups exactly when there are no samples, so the longest series then has length
    // 0.
    std::size_t longest = groups.empty() ? samples.size() : 0;
    for (const auto& [name, members] : groups) longest = std::max(longest, members.size());
    std::string title = metricTitle(metric);
    ChartValueRange domain = valueDomain(samples, metric);

    std::vector<Date> firstSeriesTimes;
    if (!groups.empty()) {
        for (const auto& sample : groups.begin()->second) firstSeriesTimes.push_back(sample.capturedAt);
    }
    ui::ChartDescriptor descriptor;
    descriptor.title = title;
    descriptor.summary = localizedFormat("%@ locally recorded samples", {ui::integerText(static_cast<std::int64_t>(samples.size()))});
    // The x axis counts positions, not time: a longest series of 5 runs from 0 to 4. Zero or one
    // sample gives 0 to 1, so the axis always has a length. The cast to double comes before the
    // subtraction because an unsigned 0 - 1 would wrap around.
    descriptor.xAxis = {localizedString("Time"), 0, std::max(static_cast<double>(longest) - 1, 1.0),
                        [firstSeriesTimes](double x) -> std::string {
                            if (firstSeriesTimes.empty()) return {};
                            double nearest = std::round(x);
                            double last = static_cast<double>(firstSeriesTimes.size() - 1);
                            // Any position maps to a valid index. With five times, 2.6 rounds to
                            // 3, 9 is held at 4, and a value that is not finite becomes 0. The
                            // empty case has already returned, so the last index cannot wrap.
                            auto index = static_cast<std::size_t>(std::clamp(std::isfinite(nearest) ? nearest : 0.0, 0.0, last));
                            return ui::dateText(firstSeriesTimes[index], ui::DateTextStyle::time);
                        }};
    descriptor.yAxis = {title, domain.lowerBound, domain.upperBound,
                        [](double value) { return ui::decimalText(value, 0, 1); }};
    for (auto& [name, members] : groups) {
        // Sorts the local groups, not the chart's own samples. The order matters because each
        // sample's index becomes its x position; samples captured at the same moment keep their
        // input order.
        std::stable_sort(members.begin(), members.end(),
                         [](const auto& a, const auto& b) { return a.capturedAt < b.capturedAt; });
        ui::ChartSeriesDescriptor series{name, true, {}};
        for (std::size_t index = 0; index < members.size(); ++index) {
            series.points.push_back({static_cast<double>(index), members[index].value});
        }
        descriptor.series.push_back(std::move(series));
    }
    return descriptor;
}

EnergyCumulativeChart::EnergyCumulativeChart(EnergyEstimate estimate, std::string title, std::string tint)
    : estimate(std::move(estimate)), title(std::move(title)), tint(std::move(tint)) {}

// The coverage is stored as a fraction and spoken as a percentage: 0.87 is passed on as 87.
std::string EnergyCumulativeChart::accessibilityValue() const {
    return localizedFormat("%@ watt-hours, %@ percent of the observation span covered",
                  {ui::decimalText(estimate.wattHours, 0, 3), ui::decimalText(estimate.coverageFraction * 100, 0, 0)});
}

Node EnergyCumulativeChart::body() const {
    std::vector<ui::ChartPoint> points;
    points.reserve(estimate.timeline.size());
    for (const auto& point : estimate.timeline) {
        // The segment index serves as the series name, so each continuous segment is its own line
        // and no stroke joins the two sides of a gap.
        points.push_back({std::to_string(point.segmentIndex), point.capturedAt.timeIntervalSinceReferenceDate,
                          point.wattHours});
    }
    Node chart = ui::Chart(title, std::move(points));
    // The segments share one tint and the legend is hidden, so they look like one interrupted
    // curve. The accessibility children are ignored in favour of the single spoken value. An empty
    // timeline still gives a chart, without points.
    chart.set("x", localizedString("Time"))
        .set("y", localizedString("Energy (Wh)"))
        .set("series", localizedString("Continuous segment"))
        .set("marks", "line")
        .set("tint", tint)
        .set("lineWidth", "2.2")
        .set("lineCap", "round")
        .set("lineJoin", "round")
        .set("legend", "hidden")
        .set("accessibilityChildren", "ignore")
        .set("accessibilityValue", accessibilityValue());
    chart.label(title);
    return withSharedAxes(chart);
}

}  // namespace zolvat
