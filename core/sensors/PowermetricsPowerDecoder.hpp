#pragma once

// Turns the output of the system powermetrics tool, as the hardware helper runs it, into power
// samples; decides whether the samples of one run may be trusted; and derives the helper's power
// capability from samples.

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/CaseError.hpp"
#include "base/Date.hpp"
#include "core/helper/HardwareHelperCapabilities.hpp"
#include "core/records/TelemetrySample.hpp"

namespace zolvat {

class PowermetricsPowerDecoderError : public CaseError<PowermetricsPowerDecoderError> {
public:
    ZOLVAT_ERROR_CASES(
        payloadTooLarge,
        tooManyRecords,
        invalidPropertyList,
        missingProcessorRecord,
        ambiguousProcessorRecord,
        invalidTimestamp,
        missingPowerFields,
        invalidPowerValue)
    // One text for every case: the case is for the caller, not for the user.
    explicit PowermetricsPowerDecoderError(Case kind) : CaseError(kind, "powermetrics power decoding failed") {}
};

namespace PowermetricsPowerDecoder {

inline constexpr std::int64_t maximumPayloadBytes = 2'097'152;
inline constexpr std::int64_t maximumRecords = 8;

// NUL-separated property-list records; exactly one of them carries the "processor" dictionary.
// Returns one to four samples in the order cpu, gpu, ane, combined, in watts, all captured at the
// record's "timestamp" (else `fallbackDate`). Throws PowermetricsPowerDecoderError.
std::vector<TelemetrySample> decode(std::string_view payload, Date fallbackDate);

// `transportOnly`, with privileged power samples available read-only when one sample is a
// system-counter estimate of an admitted power metric.
HardwareHelperCapabilities qualifiedCapabilities(const std::vector<TelemetrySample>& samples);

}  // namespace PowermetricsPowerDecoder

class PowermetricsSnapshotQualificationError : public CaseError<PowermetricsSnapshotQualificationError> {
public:
    ZOLVAT_ERROR_CASES(invalidExecutionWindow, invalidSampleSet, inconsistentCaptureTime, captureOutsideExecutionWindow)
    explicit PowermetricsSnapshotQualificationError(Case kind)
        : CaseError(kind, "powermetrics snapshot qualification failed") {}
};

namespace PowermetricsSnapshotQualification {

inline constexpr double maximumExecutionDuration = 4.0;
inline constexpr double maximumClockSkew = 1.0;

// The common capture time of one run's samples, checked against the run's window (bounds
// inclusive). Throws PowermetricsSnapshotQualificationError.
Date observedAt(const std::vector<TelemetrySample>& samples, Date launchedAt, Date completedAt);

}  // namespace PowermetricsSnapshotQualification

}  // namespace zolvat
