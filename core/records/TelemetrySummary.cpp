/*
 * Reduces the values of a sample list to their count, extremes and two quantiles by sorting a
 * copy, so the caller's list keeps its order.
 */
#include "core/records/TelemetrySummary.hpp"

#include <algorithm>
#include <cmath>

namespace zolvat {

namespace {
// Linear interpolation between the two neighbours of q * (n - 1) in the sorted values.
double quantile(const std::vector<double>& sorted, double q) {
    if (sorted.size() == 1) return sorted.front();
    double position = q * static_cast<double>(sorted.size() - 1);
    // With five values and q = 0.95 the position is 3.8, so the result lies 0.8 of the way from
    // index 3 to index 4.
    double lo = std::floor(position);
    double hi = std::ceil(position);
    auto low = sorted[static_cast<std::size_t>(lo)];
    if (lo == hi) return low;
    return low + (position - lo) * (sorted[static_cast<std::size_t>(hi)] - low);
}
}  // namespace

std::optional<TelemetrySummary> TelemetrySummary::make(const std::vector<TelemetrySample>& samples) {
    if (samples.empty()) return std::nullopt;
    std::vector<double> values;
    values.reserve(samples.size());
    for (const auto& sample : samples) values.push_back(sample.value);
    // The extremes and both quantiles below are read by position and need this order.
    std::sort(values.begin(), values.end());
    return TelemetrySummary{static_cast<std::int64_t>(values.size()), values.front(), values.back(),
                            quantile(values, 0.5), quantile(values, 0.95)};
}

}  // namespace zolvat
