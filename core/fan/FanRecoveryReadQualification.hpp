#pragma once

// Read qualification: whether what the guardian's read-only probe read of the fan keys, in two
// passes, matches the machine's research profile exactly. Only a complete match yields a
// FanRecoveryReadQualification; it only reads, it never writes a key.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/CaseError.hpp"
#include "core/fan/FanRecoveryModeEvidence.hpp"
#include "core/sensors/SMCRawReading.hpp"

namespace zolvat {

struct FanRecoveryReadQualification {
    std::string modelIdentifier;
    std::int64_t fanCount = 0;            // never negative
    std::string researchCandidateDigest;  // the digest of the matched research profile
    FanRecoveryModeEvidence modeEvidence;
    Date observedAt;  // when the newest read was taken

    bool operator==(const FanRecoveryReadQualification&) const = default;
};

// An SMC key that may not exist on the machine: its reads, or none when it is absent.
using SMCOptionalKeyProbe = std::optional<std::vector<SMCRawReading>>;

struct FanRecoveryReadProbeEvidence {
    std::string modelIdentifier;
    std::vector<SMCRawReading> countReadings;                         // "FNum"
    std::map<std::int64_t, std::vector<SMCRawReading>> modeReadingsByFan;  // spelled as the profile says
    std::map<std::int64_t, SMCOptionalKeyProbe> alternateModeKeyProbesByFan;  // the other spelling
    std::map<std::int64_t, std::vector<SMCRawReading>> targetReadingsByFan;   // "F<i>Tg"
    SMCOptionalKeyProbe forceTestProbe;                                       // "Ftst"

    bool operator==(const FanRecoveryReadProbeEvidence&) const = default;
};

// Why two reads of one SMC key do not make a pair.
enum class SMCReadPairFault { insufficientReads, keyMismatch, typeMismatch, invalidCadence };

// Exactly two reads of `expectedKey` typed `expectedType`, from 0.25 s to `readWindow` apart,
// decoded in capture order; else the first fault. Shared by read qualification and discovery.
std::variant<std::pair<double, double>, SMCReadPairFault> checkSMCReadPair(const std::vector<SMCRawReading>& readings,
                                                                           std::string_view expectedKey,
                                                                           std::string_view expectedType,
                                                                           double readWindow);

// The decoded pair, or throws `ReadError` with the case of the same name as the fault.
template <class ReadError>
std::pair<double, double> decodeSMCReadPairOrThrow(const std::vector<SMCRawReading>& readings,
                                                   std::string_view expectedKey, std::string_view expectedType,
                                                   double readWindow) {
    auto checked = checkSMCReadPair(readings, expectedKey, expectedType, readWindow);
    if (const auto* values = std::get_if<std::pair<double, double>>(&checked)) return *values;
    switch (std::get<SMCReadPairFault>(checked)) {
        case SMCReadPairFault::insufficientReads: throw ReadError(ReadError::Case::insufficientReads);
        case SMCReadPairFault::keyMismatch: throw ReadError(ReadError::Case::keyMismatch);
        case SMCReadPairFault::typeMismatch: throw ReadError(ReadError::Case::typeMismatch);
        case SMCReadPairFault::invalidCadence: break;
    }
    throw ReadError(ReadError::Case::invalidCadence);
}

class FanRecoveryReadQualificationError : public CaseError<FanRecoveryReadQualificationError> {
public:
    ZOLVAT_ERROR_CASES(unsupportedModel, invalidCandidate, invalidFanCount, incompleteFanSet, incorrectModeKeyVariant,
                       forceTestMismatch, insufficientReads, keyMismatch, typeMismatch, invalidCadence,
                       implausibleValue)
    static constexpr std::string_view textPrefix = "Fan read qualification refused: ";
    using CaseError::CaseError;
};
namespace FanRecoveryReadQualificationPolicy {

inline constexpr double minimumReadGap = 0.25;

// Throws FanRecoveryReadQualificationError; a read window below 0.25 s is a caller's error
// (std::invalid_argument).
FanRecoveryReadQualification qualify(const FanRecoveryReadProbeEvidence& evidence, double readWindow);

// The two reads of one key, decoded in capture order; throws FanRecoveryReadQualificationError.
std::pair<double, double> decodeReadPair(const std::vector<SMCRawReading>& readings, std::string_view expectedKey,
                                         std::string_view expectedType, double readWindow);

}  // namespace FanRecoveryReadQualificationPolicy

}  // namespace zolvat
