#pragma once

// One read-only discovery of a Mac's fan SMC key shape. Read-only by construction: decoding
// refuses a report that claims a write or the power to authorise fan control, or that breaks
// the report's shape rules.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/Bytes.hpp"
#include "base/CaseError.hpp"
#include "base/Coding.hpp"
#include "core/fan/FanRecoveryProfileAuthority.hpp"
#include "core/fan/FanRecoveryReadQualification.hpp"

namespace zolvat {

struct FanRecoveryShapeDiscoveryReport {
    static constexpr std::int64_t currentSchemaVersion = 1;

    std::int64_t schemaVersion = currentSchemaVersion;
    Date generatedAt;
    std::string modelIdentifier;
    std::string operatingSystemBuild;
    std::string helperBuild;
    std::int64_t fanCount = 0;
    FanModeKeyVariant modeKeyVariant = FanModeKeyVariant::uppercaseM;
    std::string modeDataType;
    std::string targetDataType;
    FanForceTestBehavior forceTestBehavior = FanForceTestBehavior::absent;
    std::optional<std::string> forceTestDataType;
    bool manualModeObserved = false;
    std::int64_t readPassCount = 0;
    bool writesPerformed = false;
    bool canAuthorizeControl = false;

    // The checks decoding applies.
    bool isValidReadOnlyReport() const;

    bool operator==(const FanRecoveryShapeDiscoveryReport&) const = default;
};

ZOLVAT_DECLARE_CODING(FanRecoveryShapeDiscoveryReport)

// What the guardian's read-only probe read, in two passes, of any Mac's fan keys.
struct FanRecoveryShapeDiscoveryEvidence {
    std::string modelIdentifier;
    std::string operatingSystemBuild;
    std::string helperBuild;
    std::vector<SMCRawReading> countReadings;                          // "FNum"
    std::map<std::int64_t, SMCOptionalKeyProbe> uppercaseModeProbesByFan;  // "F<i>Md"
    std::map<std::int64_t, SMCOptionalKeyProbe> lowercaseModeProbesByFan;  // "F<i>md"
    std::map<std::int64_t, std::vector<SMCRawReading>> targetReadingsByFan;  // "F<i>Tg"
    SMCOptionalKeyProbe forceTestProbe;                                      // "Ftst"

    bool operator==(const FanRecoveryShapeDiscoveryEvidence&) const = default;
};

class FanRecoveryShapeDiscoveryError : public CaseError<FanRecoveryShapeDiscoveryError> {
public:
    ZOLVAT_ERROR_CASES(invalidIdentity, invalidFanCount, incompleteFanSet, ambiguousModeVariant, insufficientReads,
                       keyMismatch, typeMismatch, invalidCadence, implausibleValue, forceTestMismatch)
    static constexpr std::string_view textPrefix = "Fan shape discovery refused: ";
    using CaseError::CaseError;
};
namespace FanRecoveryShapeDiscoveryPolicy {

// Works out the fan interface's shape without a profile. Throws FanRecoveryShapeDiscoveryError;
// a read window below 0.25 s is a caller's error (std::invalid_argument).
FanRecoveryShapeDiscoveryReport discover(const FanRecoveryShapeDiscoveryEvidence& evidence, double readWindow);

// The two reads of one key, decoded in capture order; throws FanRecoveryShapeDiscoveryError.
std::pair<double, double> decodeReadPair(const std::vector<SMCRawReading>& readings, std::string_view key,
                                         std::string_view type, double readWindow);

// Every fan's mode in this spelling, or none when the spelling does not exist on the machine.
std::optional<std::vector<double>> modeValues(const std::map<std::int64_t, SMCOptionalKeyProbe>& probesByFan,
                                              FanModeKeyVariant variant, std::int64_t fanCount, double readWindow);

}  // namespace FanRecoveryShapeDiscoveryPolicy

namespace FanRecoveryShapeDiscoveryReportEncoder {

// Sorted keys, pretty printed, ISO-8601 dates; does not validate.
std::string encode(const FanRecoveryShapeDiscoveryReport& report);

}  // namespace FanRecoveryShapeDiscoveryReportEncoder

}  // namespace zolvat
