#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/records/EnergyIntegrationPolicy.hpp"
#include "core/records/TelemetrySample.hpp"
#include "ui/ChartDescriptor.hpp"
#include "ui/View.hpp"

namespace zolvat {

struct ChartValueRange {
    double lowerBound = 0;
    double upperBound = 1;
    bool operator==(const ChartValueRange&) const = default;
};

// The locally recorded samples of one metric over time: one filled curve, or one line per
// sensor channel when the samples come from several channels. Keeps no state of its own.
class TelemetryTimelineChart : public ui::View {
public:
    static constexpr double kHeight = 180;

    TelemetryTimelineChart(std::vector<TelemetrySample> samples, TelemetryMetric metric, std::string tint);

    ui::Node body() const override;
    // What assistive technologies read and play.
    ui::ChartDescriptor makeChartDescriptor() const;

    static std::string metricTitle(TelemetryMetric metric);
    static ChartValueRange valueDomain(const std::vector<TelemetrySample>& samples, TelemetryMetric metric);
    // More than one distinct channel identifier; samples without one do not count.
    static bool isMultiChannel(const std::vector<TelemetrySample>& samples);
    // Channel name, else channel identifier, else the metric title; samples keep their order.
    static std::map<std::string, std::vector<TelemetrySample>> seriesByName(const std::vector<TelemetrySample>& samples,
                                                                           TelemetryMetric metric);

    std::vector<TelemetrySample> samples;
    TelemetryMetric metric;
    std::string tint;
};

// The running watt-hour total of one energy estimate, one line per continuous segment so that
// no line bridges a gap the integration skipped.
class EnergyCumulativeChart : public ui::View {
public:
    EnergyCumulativeChart(EnergyEstimate estimate, std::string title, std::string tint);

    ui::Node body() const override;
    // "1.25 watt-hours, 87 percent of the observation span covered", in the user's locale.
    std::string accessibilityValue() const;

    EnergyEstimate estimate;
    std::string title;
    std::string tint;
};

}  // namespace zolvat
