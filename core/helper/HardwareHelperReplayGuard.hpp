#pragma once

// Remembers recently admitted request identifiers, so a captured request cannot be played back
// within its freshness window. One instance serves all requests of a daemon; admissions are
// serialised under the guard's own lock.

#include <cstdint>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "base/Date.hpp"
#include "base/UUID.hpp"

namespace zolvat {

enum class HardwareHelperReplayDecision { accepted, replayed, saturated };

std::string_view toString(HardwareHelperReplayDecision decision);

class HardwareHelperReplayGuard final {
public:
    // At least 1 s (a NaN interval becomes 1 s) and at least one entry.
    HardwareHelperReplayGuard(double retentionInterval, std::int64_t maximumEntries);
    HardwareHelperReplayGuard(const HardwareHelperReplayGuard&) = delete;
    HardwareHelperReplayGuard& operator=(const HardwareHelperReplayGuard&) = delete;

    double retentionInterval() const { return retentionInterval_; }
    std::int64_t maximumEntries() const { return maximumEntries_; }

    // Forgets entries older than the retention interval (an entry exactly that old, or dated
    // after `now`, stays), then answers `replayed` for a recorded identifier, `saturated` when the
    // table is full, and otherwise records the identifier and answers `accepted`. The entry is
    // dated at the later of `now` and the request's `sentAt`: a request stamped ahead of this
    // clock stays acceptable for longer, and its identifier is kept for all of that time.
    HardwareHelperReplayDecision admit(const UUID& requestID, Date sentAt, Date now);

private:
    std::mutex lock_;
    double retentionInterval_;
    std::int64_t maximumEntries_;
    std::unordered_map<UUID, Date> keptFrom_;
};

}  // namespace zolvat
