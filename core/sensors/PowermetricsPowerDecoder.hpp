#pragma once

// Turns the output of the system powermetrics tool, as the hardware helper runs it, into power
// samples; decides whether the samples of one run may be trusted; and derives the helper's power
// capability from samples.

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/Date.hpp"
#include "base/Error.hpp"
#include "core/helper/HardwareHelperCapabilities.hpp"
#include "core/records/TelemetrySample.hpp"

namespace zolvat {

class PowermetricsPowerDecoderError : public Error {
public:
    enum class Case {
        payloadTooLarge,
        tooManyRecords,
        invalidPropertyList,
        missingProcessorRecord,
        ambiguousProcessorRecord,
        invalidTimestamp,
        missingPowerFields,
        invalidPowerValue,
    };

    explicit PowermetricsPowerDecoderError(Case kind);
    Case kind() const { return kind_; }
    bool operator==(const PowermetricsPowerDecoderError& other) const { return kind_ == other.kind_; }

private:
    Case kind_;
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

class PowermetricsSnapshotQualificationError : public Error {
public:
    enum class Case { invalidExecutionWindow, invalidSampleSet, inconsistentCaptureTime, captureOutsideExecutionWindow };

    explicit PowermetricsSnapshotQualificationError(Case kind);
    Case kind() const { return kind_; }
    bool operator==(const PowermetricsSnapshotQualificationError& other) const { return kind_ == other.kind_; }

private:
    Case kind_;
};

namespace PowermetricsSnapshotQualification {

inline constexpr double maximumExecutionDuration = 4.0;
inline constexpr double maximumClockSkew = 1.0;

// The common capture time of one run's samples, checked against the run's window (bounds
// inclusive). Throws PowermetricsSnapshotQualificationError.
Date observedAt(const std::vector<TelemetrySample>& samples, Date launchedAt, Date completedAt);

}  // namespace PowermetricsSnapshotQualification

}  // namespace zolvat
