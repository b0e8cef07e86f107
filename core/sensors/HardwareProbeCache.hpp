#pragma once

// The last outcome of one sensor backend of the hardware helper, handed back while it is fresh so
// the backend runs at most once per reuse interval; and the byte buffer with a fixed ceiling into
// which the powermetrics backend collects the tool's output.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/Date.hpp"

namespace zolvat {

namespace HardwareProbeCachePolicy {

inline constexpr double reuseInterval = 10.0;

// True when `requestedAt` lies in [observedAt, observedAt + interval); never for an interval that
// is not a positive finite number.
bool shouldReuse(Date observedAt, Date requestedAt, double interval);

}  // namespace HardwareProbeCachePolicy

template <class Value>
class HardwareProbeCache final {
public:
    struct Entry {
        Value value;
        Date observedAt;
    };
    // Runs one pass of the backend: its outcome, failures included, and when it was observed.
    using Probe = std::function<std::pair<Value, Date>()>;

    // The interval is not validated: one that is not a positive finite number disables reuse.
    explicit HardwareProbeCache(double reuseInterval) : reuseInterval_(reuseInterval) {}
    HardwareProbeCache(const HardwareProbeCache&) = delete;
    HardwareProbeCache& operator=(const HardwareProbeCache&) = delete;

    double reuseInterval() const { return reuseInterval_; }

    // The cached value while the reuse rule holds for `requestedAt`; otherwise the probe runs once
    // and its outcome replaces the entry. The lock is held while the probe runs, so one cache runs
    // at most one probe at a time; the probe must not ask the same cache.
    Value value(Date requestedAt, const Probe& probe) {
        std::lock_guard<std::mutex> hold(lock_);
        if (entry_ && HardwareProbeCachePolicy::shouldReuse(entry_->observedAt, requestedAt, reuseInterval_)) {
            return entry_->value;
        }
        auto [value, observedAt] = probe();
        entry_ = Entry{value, observedAt};
        return value;
    }

private:
    std::mutex lock_;
    const double reuseInterval_;
    std::optional<Entry> entry_;
};

// Bytes collected under a fixed ceiling; a chunk that does not fit whole is refused whole.
class BoundedDataBuffer {
public:
    // A negative ceiling is taken as 0.
    explicit BoundedDataBuffer(std::int64_t maximumByteCount);

    // False, leaving the buffer as it was, when the chunk would pass the ceiling.
    bool append(std::string_view chunk);

    std::int64_t maximumByteCount() const { return maximumByteCount_; }
    const std::string& data() const { return data_; }

private:
    std::int64_t maximumByteCount_;
    std::string data_;
};

}  // namespace zolvat
