#pragma once

// Two passes of SMC reads become measurements only when every key answered twice, with the same
// key and type, at a plausible spacing and with plausible values, and each pass was itself a
// tight snapshot of all keys.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/CaseError.hpp"
#include "core/fan/FanHardwareEnvelope.hpp"
#include "core/records/TelemetrySample.hpp"
#include "core/sensors/SMCRawReading.hpp"
#include "core/sensors/SMCReadOnlyCatalog.hpp"
#include "core/sensors/SMCTemperatureCoveragePolicy.hpp"

namespace zolvat {

// The reads of one fan's keys: F<i>Ac, F<i>Mn and F<i>Mx.
struct SMCFanReadingSet {
    std::vector<SMCRawReading> current;
    std::vector<SMCRawReading> recommendedMinimum;
    std::vector<SMCRawReading> recommendedMaximum;

    bool operator==(const SMCFanReadingSet&) const = default;
};

struct SMCQualifiedTemperatureSet {
    std::vector<TelemetrySample> samples;
    TemperatureHardwareEnvelope hardware;

    bool operator==(const SMCQualifiedTemperatureSet&) const = default;
};

struct SMCQualifiedFanSet {
    std::vector<TelemetrySample> samples;
    FanHardwareEnvelope hardware;

    bool operator==(const SMCQualifiedFanSet&) const = default;
};

class SMCSensorQualificationError : public CaseError<SMCSensorQualificationError> {
public:
    ZOLVAT_ERROR_CASES(
        modelNotAllowlisted,
        insufficientReads,
        invalidReadCount,
        keyMismatch,
        typeChanged,
        invalidCadence,
        incompleteTemperatureSet,
        inconsistentSnapshotWindow,
        implausibleValue,
        invalidFanCount,
        incompleteFanSet,
        invalidFanRange)
    static constexpr std::string_view textPrefix = "SMCSensorQualificationError.";
    using CaseError::CaseError;
};

// Failures are SMCSensorQualificationError, or the decoder's, the sample's or the coverage's
// own errors passed on unchanged; nothing partial is returned.
namespace SMCSensorQualificationPolicy {

inline constexpr double maximumSnapshotSkew = 1.0;

SMCQualifiedTemperatureSet qualifyTemperatures(std::string_view modelIdentifier,
                                               const std::map<std::string, std::vector<SMCRawReading>>& readingsByKey);
SMCQualifiedFanSet qualifyFans(std::string_view modelIdentifier, const std::vector<SMCRawReading>& countReadings,
                               const std::map<std::int64_t, SMCFanReadingSet>& readingsByIndex);
TelemetrySample qualify(const SMCSensorDescriptor& descriptor, std::string_view modelIdentifier,
                        const std::vector<SMCRawReading>& readings);

// The two decoded values of one key, earlier read first.
std::pair<double, double> qualifiedValues(std::string_view key, const std::vector<SMCRawReading>& readings,
                                          bool requireStableValue, const SMCPlausibleRange& plausibleRange);
// Whether read lists, each of two reads in capture order, form one tight two-pass snapshot.
bool isConsistentSnapshot(const std::vector<std::vector<SMCRawReading>>& group);

}  // namespace SMCSensorQualificationPolicy

}  // namespace zolvat
