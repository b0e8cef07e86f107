#pragma once

#include <cstdint>
#include <optional>

#include "base/CaseError.hpp"
#include "core/power/ExternalPowerReading.hpp"

namespace zolvat {

class ExternalPowerMeterQualificationError : public CaseError<ExternalPowerMeterQualificationError> {
public:
    ZOLVAT_ERROR_CASES(
        unsupportedSchema,
        invalidMeterIdentifier,
        replayedOrOutOfOrder,
        readingFromFuture,
        readingExpired,
        retainedMeasurement,
        invalidMessageExpiry,
        implausiblePower)
    static constexpr std::string_view textPrefix = "ExternalPowerMeterQualificationError.";
    using CaseError::CaseError;
};

// Turns a decoded meter reading into a whole-system power sample, or refuses it. Pure: the
// ingress gate keeps the last accepted sequence per meter and the time of receipt.
namespace ExternalPowerMeterQualificationPolicy {

inline constexpr double maximumReadingAge = 15;
inline constexpr double maximumFutureSkew = 2;
inline constexpr std::uint32_t maximumMessageExpirySeconds = 30;
inline constexpr double maximumPlausibleWatts = 5000.0;

// Throws ExternalPowerMeterQualificationError for the first rule the reading breaks, or the
// sample constructor's TelemetrySampleError unchanged. A calibration that does not apply to the
// reading (another meter, calibrated after the capture, expired by `now`, watts outside its
// range) is ignored. A sequence at or below the last accepted one is a replay unless the reading
// was captured after the last accepted reading (`lastAcceptedCapturedAt`): then the meter has
// restarted its count, and no replay can carry a time later than every reading taken. A reading
// captured before the last accepted one is out of order whatever its sequence (a reading of the
// count before a restart, delivered again).
QualifiedExternalPowerMeasurement qualify(const ExternalPowerReading& reading, Date now,
                                          std::optional<std::uint64_t> lastAcceptedSequence,
                                          const std::optional<VerifiedExternalPowerCalibration>& calibration,
                                          std::optional<Date> lastAcceptedCapturedAt = std::nullopt);

}  // namespace ExternalPowerMeterQualificationPolicy

}  // namespace zolvat
