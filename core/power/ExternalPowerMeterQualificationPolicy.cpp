/*
 * Decides whether a decoded reading may become a telemetry sample and how much confidence it
 * earns. The refusals run first, in a fixed order: schema and identifier, replay, age, delivery,
 * then power. Only a reading that passes them is matched against the optional calibration, which
 * can raise confidence but never causes a refusal here. No state is kept, so the caller must
 * supply the current time and the last accepted sequence and capture time.
 */
#include "core/power/ExternalPowerMeterQualificationPolicy.hpp"

#include <array>
#include <cmath>
#include <string>

#include "core/power/TokenCharacters.hpp"

namespace zolvat {

namespace {

// The start of the validity period is compared with the capture time, its end with the present
// time. All bounds are inclusive: with a range of 10 to 2000 watts, 2000 applies and 2000.5 does
// not.
bool applies(const VerifiedExternalPowerCalibration& verified, const ExternalPowerReading& reading, Date now) {
    const ExternalPowerCalibration& calibration = verified.calibration;
    return calibration.meterIdentifier == reading.meterIdentifier && calibration.calibratedAt <= reading.capturedAt &&
           calibration.validUntil >= now && reading.watts >= calibration.minimumWatts &&
           reading.watts <= calibration.maximumWatts;
}
}  // namespace

QualifiedExternalPowerMeasurement ExternalPowerMeterQualificationPolicy::qualify(
    const ExternalPowerReading& reading, Date now, std::optional<std::uint64_t> lastAcceptedSequence,
    const std::optional<VerifiedExternalPowerCalibration>& calibration, std::optional<Date> lastAcceptedCapturedAt) {
    using Case = ExternalPowerMeterQualificationError::Case;
    auto refuse = [](Case kind) { throw ExternalPowerMeterQualificationError(kind); };
    if (reading.schemaVersion != 1) refuse(Case::unsupportedSchema);
    if (!isValidToken(reading.meterIdentifier, 48)) refuse(Case::invalidMeterIdentifier);
    const std::int64_t captured = reading.capturedAt.millisecondsSince1970();
    // Compared in whole milliseconds, the resolution in which the replay archive keeps capture
    // times, so a smaller difference does not count as later.
    const bool capturedAfterLast = lastAcceptedCapturedAt && captured > lastAcceptedCapturedAt->millisecondsSince1970();
    const bool capturedBeforeLast = lastAcceptedCapturedAt && captured < lastAcceptedCapturedAt->millisecondsSince1970();
    // Say the last accepted reading was sequence 500 at 10:00:00. Sequence 3 at 10:00:05 passes as
    // a restarted count, 501 at 09:59:59 is refused, and at exactly 10:00:00 only a sequence above
    // 500 passes. Without a last capture time, the sequence alone decides.
    if (capturedBeforeLast || (lastAcceptedSequence && *lastAcceptedSequence >= reading.sequence && !capturedAfterLast)) {
        refuse(Case::replayedOrOutOfOrder);
    }
    if (reading.capturedAt > now + maximumFutureSkew) refuse(Case::readingFromFuture);
    if (reading.capturedAt < now - maximumReadingAge) refuse(Case::readingExpired);
    if (reading.delivery.retained) refuse(Case::retainedMeasurement);
    // The lower bound refuses 0, which is also the default of an evidence record that was never
    // filled in; 1 and 30 both pass.
    if (reading.delivery.messageExpirySeconds < 1 || reading.delivery.messageExpirySeconds > maximumMessageExpirySeconds) {
        refuse(Case::invalidMessageExpiry);
    }
    // The finiteness test is needed because NaN compares false with both limits and would
    // otherwise pass. 0 and 5000 are accepted.
    if (!std::isfinite(reading.watts) || reading.watts < 0 || reading.watts > maximumPlausibleWatts) {
        refuse(Case::implausiblePower);
    }

    double confidence = 0.6;
    TelemetryAccuracy accuracy = TelemetryAccuracy::notCharacterized;
    std::optional<double> uncertainty;
    std::optional<std::string> reference;
    std::optional<ExternalCalibrationVerification> verification;
    if (calibration && applies(*calibration, reading, now)) {
        // Set even for an unverified calibration, which leaves the confidence at 0.6, so the
        // caller can tell that case from no applicable calibration.
        verification = calibration->verification;
        switch (calibration->verification) {
            case ExternalCalibrationVerification::unverified: break;
            case ExternalCalibrationVerification::userDocumented: confidence = 0.8; break;
            case ExternalCalibrationVerification::independentlyVerified:
                // Only this level fills in the uncertainty and the certificate reference; a
                // user-documented calibration raises confidence to 0.8 but leaves the accuracy
                // notCharacterized.
                confidence = 0.95;
                accuracy = TelemetryAccuracy::externallyCalibrated;
                uncertainty = calibration->calibration.absoluteUncertaintyWatts;
                reference = calibration->calibration.certificateSHA256;
                break;
        }
    }
    // The message identifier becomes the sample's identifier, and the channel is derived from the
    // meter: "garage-1" gives "external.garage-1".
    TelemetrySample sample = TelemetrySample::make({.id = reading.messageID,
                                                    .metric = TelemetryMetric::systemPower,
                                                    .value = reading.watts,
                                                    .unit = TelemetryUnit::watts,
                                                    .capturedAt = reading.capturedAt,
                                                    .provenance = TelemetryProvenance::externalMeter,
                                                    .accuracy = accuracy,
                                                    .confidence = confidence,
                                                    .channelIdentifier = "external." + reading.meterIdentifier,
                                                    .channelName = std::string("Whole-system power"),
                                                    .absoluteUncertainty = uncertainty,
                                                    .calibrationReference = reference});
    return QualifiedExternalPowerMeasurement{std::move(sample), reading.sequence, reading.messageID, verification};
}

}  // namespace zolvat
