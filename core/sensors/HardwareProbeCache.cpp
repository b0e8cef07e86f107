/*
 * Decides by elapsed time whether an earlier probe outcome is still fresh, and gathers bytes under
 * a fixed ceiling.
 */
#include "core/sensors/HardwareProbeCache.hpp"

#include <algorithm>
#include <cmath>

namespace zolvat {

bool HardwareProbeCachePolicy::shouldReuse(Date observedAt, Date requestedAt, double interval) {
    if (!std::isfinite(interval) || interval <= 0) return false;
    double elapsed = requestedAt.timeIntervalSince(observedAt);
    return elapsed >= 0 && elapsed < interval;
}

BoundedDataBuffer::BoundedDataBuffer(std::int64_t maximumByteCount)
    : maximumByteCount_(std::max<std::int64_t>(maximumByteCount, 0)) {}

bool BoundedDataBuffer::append(std::string_view chunk) {
    // The subtraction cannot wrap, because the ceiling is at least 0 and data_ never grows past
    // it.
    auto room = static_cast<std::uint64_t>(maximumByteCount_) - data_.size();
    if (chunk.size() > room) return false;
    data_.append(chunk);
    return true;
}

}  // namespace zolvat
