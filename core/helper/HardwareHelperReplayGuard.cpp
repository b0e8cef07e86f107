#include "core/helper/HardwareHelperReplayGuard.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace zolvat {

namespace {
constexpr std::array<std::string_view, 3> kDecisionNames{"accepted", "replayed", "saturated"};
}  // namespace

std::string_view toString(HardwareHelperReplayDecision decision) {
    return kDecisionNames.at(static_cast<std::size_t>(decision));
}

HardwareHelperReplayGuard::HardwareHelperReplayGuard(double retentionInterval, std::int64_t maximumEntries)
    : retentionInterval_(std::isnan(retentionInterval) ? 1.0 : std::max(retentionInterval, 1.0)),
      maximumEntries_(std::max<std::int64_t>(maximumEntries, 1)) {}

HardwareHelperReplayDecision HardwareHelperReplayGuard::admit(const UUID& requestID, Date now) {
    std::lock_guard<std::mutex> guard(lock_);
    std::erase_if(acceptedAt_, [&](const auto& entry) { return now.timeIntervalSince(entry.second) > retentionInterval_; });
    if (acceptedAt_.contains(requestID)) return HardwareHelperReplayDecision::replayed;
    if (static_cast<std::int64_t>(acceptedAt_.size()) >= maximumEntries_) return HardwareHelperReplayDecision::saturated;
    acceptedAt_.emplace(requestID, now);
    return HardwareHelperReplayDecision::accepted;
}

}  // namespace zolvat
