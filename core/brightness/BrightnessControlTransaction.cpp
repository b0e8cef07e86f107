/*
 * Changes brightness through the caller's read and write steps and believes a write only once a
 * reading confirms it. verifyControl and apply both begin by reading the current value, which is
 * what the rollback helpers return the display to. One helper handles a write that was refused,
 * the other a write that was accepted but not confirmed. Both steps have to act on the same
 * display, since each verdict compares a reading with the value just written.
 */
#include "core/brightness/BrightnessControlTransaction.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

namespace zolvat {

namespace {
constexpr std::array<std::string_view, 5> kControlFailureNames{"readUnavailable", "writeRejected", "readbackMismatch",
                                                        "rollbackFailed", "notQualified"};
}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(BrightnessControlFailure, kControlFailureNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(BrightnessControlFailure)

namespace BrightnessControlTransaction {

namespace {
// Far below any brightness step a display can show, far above binary rounding of decimals.
constexpr double kRoundingSlack = 1e-9;
}  // namespace

bool isWithinTolerance(double a, double b) { return std::fabs(a - b) <= readbackTolerance + kRoundingSlack; }

// With a step of 0.1, half a step is 0.05, so a request of 0.35 is reached by 0.3 or 0.4 but not
// by 0.25. With a step of 0.03, half is 0.015 and the tolerance of 0.02 decides. A negative or
// non-finite step counts as none.
bool reaches(double reading, double requested, double smallestStep) {
    const double halfStep = std::isfinite(smallestStep) && smallestStep > 0.0 ? smallestStep / 2.0 : 0.0;
    return std::fabs(reading - requested) <= std::max(readbackTolerance, halfStep) + kRoundingSlack;
}

namespace {

using ControlResult = BrightnessControlTransactionResult;
using ControlFailure = BrightnessControlFailure;

// A reading outside 0...1 or not a number is as good as no reading.
std::optional<double> validReading(const ReadStep& read) {
    std::optional<double> value = read();
    if (!value || !std::isfinite(*value) || *value < 0.0 || *value > 1.0) return std::nullopt;
    return value;
}

// A missing or invalid reading matches nothing.
bool matches(const std::optional<double>& reading, double expected) {
    return reading && isWithinTolerance(*reading, expected);
}

// A refused write may still have moved the display, so it is read first and written back only if
// it no longer shows `previous`. The failure stays writeRejected when the old value is confirmed
// and becomes rollbackFailed otherwise.
ControlResult rollbackAfterRejectedWrite(const ReadStep& read, const WriteStep& write, double previous) {
    if (matches(validReading(read), previous)) return ControlResult::failed(ControlFailure::writeRejected, true);
    if (!write(previous)) return ControlResult::failed(ControlFailure::rollbackFailed, false);
    if (matches(validReading(read), previous)) return ControlResult::failed(ControlFailure::writeRejected, true);
    return ControlResult::failed(ControlFailure::rollbackFailed, false);
}

// The write was accepted here, so `previous` is written back without looking first. An invalid
// reading ends up here too and is reported as readbackMismatch once the old value is confirmed.
ControlResult rollbackAfterMismatch(const ReadStep& read, const WriteStep& write, double previous) {
    if (!write(previous)) return ControlResult::failed(ControlFailure::rollbackFailed, false);
    if (matches(validReading(read), previous)) return ControlResult::failed(ControlFailure::readbackMismatch, true);
    return ControlResult::failed(ControlFailure::rollbackFailed, false);
}

}  // namespace

ControlResult verifyControl(const ReadStep& read, const WriteStep& write, double smallestStep) {
    std::optional<double> start = validReading(read);
    if (!start) return ControlResult::failed(ControlFailure::readUnavailable, false);
    const double previous = *start;
    // A smallest step of 0.01 gives the standard 0.03, one of 0.1 is used as it is, and anything
    // finite above 1 becomes 1.
    const double step = std::isfinite(smallestStep) && smallestStep > testStep ? std::min(smallestStep, 1.0) : testStep;
    // Upwards while the step stays within full brightness (0.97 for the standard step). A test never
    // switches a lit panel off: where the only other level is off (a backlight of one level), the
    // level it shows is written and read back instead.
    double test = previous <= 1.0 - step + 1e-9 ? previous + step : previous - step;
    // This also catches results below zero: 0.5 with a step of 1 gives -0.5, which is replaced by
    // 0.5.
    if (test <= kRoundingSlack && previous > kRoundingSlack) test = previous;

    if (!write(test)) return rollbackAfterRejectedWrite(read, write, previous);
    // The test step has to stay larger than the read-back tolerance. A display stuck at 0.5 misses
    // the test value 0.53 by 0.03, more than 0.02, and is found out; a step within the tolerance
    // would let it pass.
    if (!matches(validReading(read), test)) return rollbackAfterMismatch(read, write, previous);

    // A refusal is kept rather than returned at once, because the reading that follows still
    // decides what `restored` reports.
    const bool restorationAccepted = write(previous);
    std::optional<double> final = validReading(read);
    if (!final) return ControlResult::failed(restorationAccepted ? ControlFailure::rollbackFailed : ControlFailure::writeRejected, false);
    if (restorationAccepted && matches(final, previous)) return ControlResult::succeeded(previous);
    if (restorationAccepted) return ControlResult::failed(ControlFailure::rollbackFailed, false);
    return ControlResult::failed(ControlFailure::writeRejected, matches(final, previous));
}

ControlResult apply(bool isQualified, const ReadStep& read, const WriteStep& write, double target, double smallestStep) {
    // Nothing has been written yet, so the display counts as restored.
    if (!isQualified) return ControlResult::failed(ControlFailure::notQualified, true);
    std::optional<double> start = validReading(read);
    if (!start) return ControlResult::failed(ControlFailure::readUnavailable, false);
    const double previous = *start;

    // NaN and negative targets become 0, and anything above 1, infinity included, becomes 1.
    double clamped = target;
    if (std::isnan(clamped) || clamped < 0.0) clamped = 0.0;
    if (clamped > 1.0) clamped = 1.0;

    if (!write(clamped)) return rollbackAfterRejectedWrite(read, write, previous);
    const std::optional<double> reading = validReading(read);
    // The order of these two checks sets the value returned. For a target of 0.35 and a step of
    // 0.1, a reading of 0.36 returns the target 0.35, while a reading of 0.4 returns 0.4, the
    // level the display really shows.
    if (matches(reading, clamped)) return ControlResult::succeeded(clamped);
    if (reading && reaches(*reading, clamped, smallestStep)) return ControlResult::succeeded(*reading);
    return rollbackAfterMismatch(read, write, previous);
}

}  // namespace BrightnessControlTransaction

}  // namespace zolvat
