#pragma once

#include <functional>
#include <string>
#include <vector>

namespace zolvat::ui {

// What a chart tells assistive technologies so it can be explored and played as sound: its
// axes with their ranges and spoken values, and its series of points.
struct ChartAxisDescriptor {
    std::string title;
    double lowerBound = 0;
    double upperBound = 1;
    std::function<std::string(double)> valueDescription;
};

struct ChartDataPointDescriptor {
    double x = 0;
    double y = 0;
    bool operator==(const ChartDataPointDescriptor&) const = default;
};

struct ChartSeriesDescriptor {
    std::string name;
    bool isContinuous = true;
    std::vector<ChartDataPointDescriptor> points;
};

struct ChartDescriptor {
    std::string title;
    std::string summary;
    ChartAxisDescriptor xAxis;
    ChartAxisDescriptor yAxis;
    std::vector<ChartSeriesDescriptor> series;
};

}  // namespace zolvat::ui
