/*
 * Turns battery observations into a charging rate and the time left to a target percentage. A
 * sorted copy of the observations is walked backwards from the latest one to collect the current
 * charging run, and the median of the run's pairwise rates gives the speed. A bad target or
 * percentage raises invalidObservation, while a run that is too short, too flat or too slow raises
 * insufficientEvidence. Nothing is kept between calls.
 */
#include "core/sensors/BatteryChargeEstimation.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <string>

#include "base/EnumText.hpp"

namespace zolvat {
namespace {

constexpr double kMinimumPairSpacing = 60;
constexpr double kMinimumPercentGain = 1;
constexpr std::size_t kMinimumRunLength = 3;
constexpr double kMinimumRate = 0.1;  // exclusive
constexpr double kMaximumRate = 600;
constexpr double kMaximumSecondsToTarget = 86400;

using ChargeEstimationCase = BatteryChargeEstimationError::Case;

[[noreturn]] void failChargeEstimation(ChargeEstimationCase kind) { throw BatteryChargeEstimationError(kind); }

double referenceSeconds(Date date) { return date.timeIntervalSinceReferenceDate; }

}  // namespace

namespace BatteryChargeEstimationPolicy {

BatteryChargeEstimate estimate(const std::vector<BatteryChargeObservation>& observations, double targetPercent) {
    // Checked ahead of the observations, so a bad target is reported as such even when the list is
    // empty.
    if (!(std::isfinite(targetPercent) && targetPercent >= 1 && targetPercent <= 100)) failChargeEstimation(ChargeEstimationCase::invalidObservation);

    std::vector<BatteryChargeObservation> sorted = observations;
    // The stable sort keeps the caller's order among equal times, so the last one given counts as
    // the latest.
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        return referenceSeconds(a.capturedAt) < referenceSeconds(b.capturedAt);
    });
    // Every observation must be sane, not only those of the run: a bad one means a bad source.
    for (const auto& observation : sorted) {
        if (!(std::isfinite(observation.percent) && observation.percent >= 0 && observation.percent <= 100)) {
            failChargeEstimation(ChargeEstimationCase::invalidObservation);
        }
    }
    if (sorted.empty()) failChargeEstimation(ChargeEstimationCase::insufficientEvidence);

    const BatteryChargeObservation& latest = sorted.back();
    // A target already reached is refused, not answered with zero seconds: at 80 percent a target
    // of 80 throws.
    if (!latest.isCharging || !(latest.percent < targetPercent)) failChargeEstimation(ChargeEstimationCase::insufficientEvidence);

    std::deque<BatteryChargeObservation> run{latest};
    for (auto candidate = sorted.rbegin() + 1; candidate != sorted.rend(); ++candidate) {
        if (!candidate->isCharging) break;
        double first = referenceSeconds(run.front().capturedAt);
        double at = referenceSeconds(candidate->capturedAt);
        // A second observation at the same instant ends the run, so times inside the run strictly
        // increase.
        if (!(at < first)) break;
        if (first - at > maximumSampleGap) break;
        // The gap is measured to the neighbour, the window to the latest observation. With samples
        // every 500 s, the one 7000 s back still joins and the one 7500 s back ends the run.
        if (referenceSeconds(latest.capturedAt) - at > maximumWindow) break;
        run.push_front(*candidate);
    }

    double duration = referenceSeconds(latest.capturedAt) - referenceSeconds(run.front().capturedAt);
    double gain = latest.percent - run.front().percent;
    if (run.size() < kMinimumRunLength) failChargeEstimation(ChargeEstimationCase::insufficientEvidence);
    if (!(duration >= minimumObservationDuration)) failChargeEstimation(ChargeEstimationCase::insufficientEvidence);
    if (!(gain >= kMinimumPercentGain)) failChargeEstimation(ChargeEstimationCase::insufficientEvidence);

    std::vector<double> rates;
    for (std::size_t a = 0; a < run.size(); ++a) {
        for (std::size_t b = a + 1; b < run.size(); ++b) {
            double dt = referenceSeconds(run[b].capturedAt) - referenceSeconds(run[a].capturedAt);
            if (dt < kMinimumPairSpacing) continue;
            // Percent per hour: a gain of 1 percent over 120 s gives 30. Pairs that lost charge
            // stay in with a negative rate.
            double rate = (run[b].percent - run[a].percent) * 3600 / dt;
            if (std::isfinite(rate)) rates.push_back(rate);
        }
    }
    if (rates.empty()) failChargeEstimation(ChargeEstimationCase::insufficientEvidence);
    std::sort(rates.begin(), rates.end());
    std::size_t middle = rates.size() / 2;
    // An even count takes the mean of the two middle rates: 20, 30, 40 and 90 give 35.
    double median = rates.size() % 2 == 1 ? rates[middle] : (rates[middle - 1] + rates[middle]) / 2;
    if (!(median > kMinimumRate && median <= kMaximumRate)) failChargeEstimation(ChargeEstimationCase::insufficientEvidence);

    // From 80 to 100 percent at 40 percent per hour this gives 0.5 h, or 1800 s.
    double secondsToTarget = (targetPercent - latest.percent) / median * 3600;
    if (!(std::isfinite(secondsToTarget) && secondsToTarget >= 0 && secondsToTarget <= kMaximumSecondsToTarget)) {
        failChargeEstimation(ChargeEstimationCase::insufficientEvidence);
    }

    BatteryChargeEstimate result;
    result.percentPerHour = median;
    result.estimatedSecondsToFull = secondsToTarget;
    result.observationDuration = duration;
    result.observedPercentGain = gain;
    // Full confidence needs five points of gain over an hour.
    result.confidence = std::min(std::min(gain / 5, 1.0), std::min(duration / 3600, 1.0));
    result.sampleCount = static_cast<std::int64_t>(run.size());
    return result;
}

}  // namespace BatteryChargeEstimationPolicy

}  // namespace zolvat
