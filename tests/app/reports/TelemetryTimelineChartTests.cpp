/*
 * Checks the telemetry and energy charts through the node trees and audio graph descriptors they
 * build, without drawing anything. Two helpers make samples; the tests hand them to a chart, call
 * body() or makeChartDescriptor(), and compare properties, points, series names and axis bounds.
 * The cases centre on how samples are grouped into series and on what happens when there are none.
 */
#include "app/reports/TelemetryTimelineChart.hpp"

#include <gtest/gtest.h>

#include <set>

#include "ui/Query.hpp"

namespace zolvat {
namespace {

// Each sample gets a fresh random id, so two with equal value and time are still distinct. By
// default it has neither channel nor name.
TelemetrySample chartSample(double value, double at, std::optional<std::string> channel = std::nullopt,
                       std::optional<std::string> name = std::nullopt,
                       TelemetryMetric metric = TelemetryMetric::cpuTemperature) {
    TelemetrySample s;
    s.id = UUID::random();
    s.metric = metric;
    s.value = value;
    s.capturedAt = Date(at);
    s.channelIdentifier = std::move(channel);
    s.channelName = std::move(name);
    return s;
}

// Reading i is captured at 10 * i, so {3, 9, 4} lands at 0, 10 and 20, all without a channel. An
// empty list gives no samples.
std::vector<TelemetrySample> values(TelemetryMetric metric, std::vector<double> readings) {
    std::vector<TelemetrySample> out;
    for (std::size_t i = 0; i < readings.size(); ++i) out.push_back(chartSample(readings[i], 10.0 * i, {}, {}, metric));
    return out;
}

TEST(TelemetryTimelineChartTests, ValueDomains) {
    using M = TelemetryMetric;
    struct Case {
        M metric;
        std::vector<double> readings;
        ChartValueRange expected;
    };
    // Battery percent, thermal pressure and GPU temperature have fixed ranges: a reading of 150
    // still leaves the top at 110. Fan speed gets a tenth of headroom but never a top below 1000:
    // 2000 gives 2200, 500 gives 1000 rather than 550, and no readings give 1100. A flat voltage
    // of 12.5 is widened by 1 on both sides so the range has a height; power spans its lowest to
    // highest reading, or 0 to 1 when empty.
    for (const auto& c : std::vector<Case>{
             {M::batteryPercent, {20, 30}, {0, 100}},
             {M::thermalPressure, {}, {0, 3}},
             {M::gpuTemperature, {150}, {0, 110}},
             {M::fanSpeed, {500, 100}, {0, 1000}},
             {M::fanSpeed, {2000}, {0, 2200}},
             {M::fanSpeed, {}, {0, 1100}},
             {M::batteryVoltage, {12.5, 12.5}, {11.5, 13.5}},
             {M::socPower, {3, 9, 4}, {3, 9}},
             {M::socPower, {}, {0, 1}},
         }) {
        auto domain = TelemetryTimelineChart::valueDomain(values(c.metric, c.readings), c.metric);
        EXPECT_DOUBLE_EQ(domain.lowerBound, c.expected.lowerBound) << toString(c.metric);
        // The upper bound can come from a multiplication by 1.1, which binary floating point does
        // not hold exactly, hence the tolerance.
        EXPECT_NEAR(domain.upperBound, c.expected.upperBound, 1e-9) << toString(c.metric);
    }
    EXPECT_EQ(TelemetryTimelineChart::metricTitle(TelemetryMetric::lowPowerMode), "lowPowerMode");
    EXPECT_EQ(TelemetryTimelineChart::metricTitle(TelemetryMetric::fanSpeed), "Fan speed (RPM)");
}

TEST(TelemetryTimelineChartTests, EmptySamplesShowOnlyThePlaceholder) {
    auto body = TelemetryTimelineChart({}, TelemetryMetric::socPower, "blue").body();
    EXPECT_EQ(ui::visibleTexts(body),
              (std::vector<std::string>{"Collecting telemetry", "The first samples will appear automatically."}));
    EXPECT_EQ(body.property("height"), "180");
    EXPECT_EQ(ui::findNode(body, [](const ui::Node& n) { return n.kind == ui::NodeKind::chart; }), nullptr);
}

TEST(TelemetryTimelineChartTests, ChannelsDecideBetweenOneCurveAndOneLinePerSeries) {
    using Samples = std::vector<TelemetrySample>;
    struct Case {
        Samples samples;
        bool multi;
    };
    // What counts is the number of distinct channel identifiers. A sample without a channel beside
    // one from "a" does not make a second channel, whereas "a" and "b" do, even though both are
    // named CPU.
    for (const auto& c : std::vector<Case>{
             {{chartSample(40, 0, "a"), chartSample(41, 10, "a")}, false},
             {{chartSample(40, 0), chartSample(41, 10, "a")}, false},
             {{chartSample(40, 0, "a", "CPU"), chartSample(41, 10, "b", "CPU")}, true},
         }) {
        EXPECT_EQ(TelemetryTimelineChart::isMultiChannel(c.samples), c.multi);
        auto chart = TelemetryTimelineChart(c.samples, TelemetryMetric::cpuTemperature, "orange").body();
        ASSERT_EQ(chart.kind, ui::NodeKind::chart);
        EXPECT_EQ(chart.property("lineWidth"), c.multi ? "1.7" : "2");
        EXPECT_EQ(chart.property("legend"), c.multi ? "visible" : "hidden");
        EXPECT_EQ(chart.property("yDomain"), "0...110");
        EXPECT_EQ(chart.points.size(), c.samples.size());
    }
    // Two channels with one name form one series.
    auto chart = TelemetryTimelineChart({chartSample(40, 0, "a", "CPU"), chartSample(41, 10, "b", "CPU"), chartSample(42, 20, "c")},
                                        TelemetryMetric::cpuTemperature, "orange")
                     .body();
    EXPECT_EQ(chart.points[0].series, "CPU");
    EXPECT_EQ(chart.points[1].series, "CPU");
    // This sample has a channel but no name, so its series takes the channel identifier.
    EXPECT_EQ(chart.points[2].series, "c");
}

TEST(TelemetryTimelineChartTests, AudioGraphDescribesEverySeriesInNameOrder) {
    // The "b" samples are given in the order 30, 20, 10, so their points come out as 43, 44, 50
    // only if the series is sorted by capture time.
    std::vector<TelemetrySample> samples{chartSample(50, 30, "b"), chartSample(42, 0, "z", "Zeta"), chartSample(44, 20, "b"),
                                         chartSample(43, 10, "b"), chartSample(60, 5)};
    TelemetryTimelineChart chart(samples, TelemetryMetric::cpuTemperature, "red");
    auto descriptor = chart.makeChartDescriptor();
    EXPECT_EQ(descriptor.title, "CPU temperature (°C)");
    EXPECT_EQ(descriptor.summary, "5 locally recorded samples");
    // The x axis counts positions within a series, not time: the longest series, "b", has three
    // points at 0, 1 and 2.
    EXPECT_DOUBLE_EQ(descriptor.xAxis.upperBound, 2);
    EXPECT_DOUBLE_EQ(descriptor.yAxis.upperBound, 110);
    ASSERT_EQ(descriptor.series.size(), 3u);
    // A sample without channel is named after the metric in the audio graph.
    EXPECT_EQ(descriptor.series[0].name, "CPU temperature (°C)");
    // Names sort by character code, capitals first. An order that ignored case would put "b" ahead
    // of both others.
    EXPECT_EQ(descriptor.series[1].name, "Zeta");
    EXPECT_EQ(descriptor.series[2].name, "b");
    EXPECT_EQ(descriptor.series[2].points,
              (std::vector<ui::ChartDataPointDescriptor>{{0, 43}, {1, 44}, {2, 50}}));
    EXPECT_EQ(descriptor.xAxis.valueDescription(7), descriptor.xAxis.valueDescription(0));  // clamped to one sample

    auto empty = TelemetryTimelineChart({}, TelemetryMetric::socPower, "red").makeChartDescriptor();
    // With no samples there is no position to describe, so the text is empty, and the axis still
    // reaches 1 instead of collapsing to a point.
    EXPECT_EQ(empty.xAxis.valueDescription(0), "");
    EXPECT_DOUBLE_EQ(empty.xAxis.upperBound, 1);
}

TEST(TelemetryTimelineChartTests, EnergyChartKeepsSegmentsApartAndSpeaksItsTotals) {
    EnergyEstimate estimate;
    estimate.wattHours = 1.25;
    estimate.coverageFraction = 0.87;
    for (int segment = 0; segment < 3; ++segment) {
        // Segment 1 runs from 0.4 at 100 to 0.6 at 150, after segment 0 ended with 0.2 at 50. As
        // separate series they leave that gap open instead of joining it with a line.
        estimate.timeline.push_back({Date(100.0 * segment), 0.4 * segment, segment});
        estimate.timeline.push_back({Date(100.0 * segment + 50), 0.4 * segment + 0.2, segment});
    }
    auto chart = EnergyCumulativeChart(estimate, "Estimated SoC energy", "green").body();
    std::set<std::string> segments;
    for (const auto& point : chart.points) segments.insert(point.series);
    EXPECT_EQ(segments.size(), 3u);
    EXPECT_EQ(chart.property("lineWidth"), "2.2");
    EXPECT_EQ(chart.accessibilityLabel, "Estimated SoC energy");
    EXPECT_EQ(chart.property("accessibilityValue"), "1.25 watt-hours, 87 percent of the observation span covered");

    // Only the timeline is emptied; the totals stay, so there is still a value to speak. Unlike
    // the telemetry chart, this one remains a chart node when it has no points.
    estimate.timeline.clear();
    auto empty = EnergyCumulativeChart(estimate, "Energy", "green").body();
    EXPECT_EQ(empty.kind, ui::NodeKind::chart);
    EXPECT_TRUE(empty.points.empty());
    EXPECT_FALSE(empty.property("accessibilityValue").empty());
}

}  // namespace
}  // namespace zolvat
