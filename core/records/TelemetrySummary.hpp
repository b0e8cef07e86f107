#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/records/TelemetrySample.hpp"

namespace zolvat {

// Count, extremes, median and 95th percentile of a list of samples' values.
struct TelemetrySummary {
    std::int64_t count = 0;
    double minimum = 0;
    double maximum = 0;
    double median = 0;
    double percentile95 = 0;

    // Nothing for an empty list. Metric, unit and channel are not looked at: the caller passes
    // samples of one kind.
    static std::optional<TelemetrySummary> make(const std::vector<TelemetrySample>& samples);

    bool operator==(const TelemetrySummary&) const = default;
};

}  // namespace zolvat
