/*
 * Admits a request identifier once within the retention window, by a locked sweep, lookup,
 * capacity check and insert, in that order.
 */
#include "core/helper/HardwareHelperReplayGuard.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace zolvat {

namespace {
constexpr std::array<std::string_view, 3> kReplayDecisionNames{"accepted", "replayed", "saturated"};
}  // namespace

std::string_view toString(HardwareHelperReplayDecision decision) {
    return kReplayDecisionNames.at(static_cast<std::size_t>(decision));
}

// Without the NaN test, std::max would hand the NaN back, no age would compare greater than it,
// and nothing would be forgotten.
HardwareHelperReplayGuard::HardwareHelperReplayGuard(double retentionInterval, std::int64_t maximumEntries)
    : retentionInterval_(std::isnan(retentionInterval) ? 1.0 : std::max(retentionInterval, 1.0)),
      maximumEntries_(std::max<std::int64_t>(maximumEntries, 1)) {}

HardwareHelperReplayDecision HardwareHelperReplayGuard::admit(const UUID& requestID, Date sentAt, Date now) {
    std::lock_guard<std::mutex> guard(lock_);
    std::erase_if(keptFrom_, [&](const auto& entry) { return now.timeIntervalSince(entry.second) > retentionInterval_; });
    if (keptFrom_.contains(requestID)) return HardwareHelperReplayDecision::replayed;
    // Tested after the lookup, so a repeat in a full table is still `replayed`; no unexpired entry
    // is evicted to make room.
    if (static_cast<std::int64_t>(keptFrom_.size()) >= maximumEntries_) return HardwareHelperReplayDecision::saturated;
    keptFrom_.emplace(requestID, std::max(now, sentAt));
    return HardwareHelperReplayDecision::accepted;
}

}  // namespace zolvat
