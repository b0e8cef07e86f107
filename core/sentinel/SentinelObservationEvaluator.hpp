#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/Coding.hpp"
#include "base/EnumText.hpp"
#include "base/UUID.hpp"
#include "core/sentinel/SentinelCondition.hpp"
#include "core/sentinel/SentinelEvidence.hpp"
#include "core/sentinel/SentinelObservations.hpp"

namespace zolvat {

enum class SentinelObservationCode {
    processStillRunning,
    processIdentityMismatch,
    processExited,
    processExitedSuccessfully,
    processExitStatusUnavailable,
    processExitedWithError,
    fileMissing,
    fileChanged,
    fileStable,
    fileMetadataMismatch,
    fileHashRequired,
    transferIncomplete,
    transferComplete,
    transferErrorStatusUnavailable,
    transferReportedError,
    externalSignalMismatch,
    externalSignalMatched,
};

ZOLVAT_DECLARE_ENUM_TEXT(SentinelObservationCode)
ZOLVAT_DECLARE_CODING(SentinelObservationCode)

// One judged observation: its status, machine code and fixed summary.
struct SentinelObservationVerdict {
    SentinelEvidenceStatus status = SentinelEvidenceStatus::pending;
    SentinelObservationCode code = SentinelObservationCode::fileMissing;
    std::string summary;

    // The evidence of this verdict for a clause, with a fresh identifier and the code's raw text.
    SentinelEvidence evidence(UUID conditionID, Date observedAt, std::string sourceIdentifier) const;

    bool operator==(const SentinelObservationVerdict&) const = default;
};

// Judges one observation against one authorized target. Pure: no clock, no file system; an
// observation that cannot be tied to the exact target never satisfies it.
namespace SentinelObservationEvaluator {

SentinelObservationVerdict evaluateProcess(const SentinelProcessIdentity& identity,
                                           const SentinelProcessObservation& observation);
// Stability needs two trusted reads at least the quiet period apart that agree in size and date.
SentinelObservationVerdict evaluateFile(const SentinelFileCondition& condition,
                                        const std::optional<SentinelFileSnapshot>& previous,
                                        const std::optional<SentinelFileSnapshot>& current);
// The first manifest item that does not pass decides.
SentinelObservationVerdict evaluateTransfer(const SentinelTransferCondition& condition,
                                            const SentinelTransferSnapshot& snapshot);
SentinelObservationVerdict evaluateExternalSignal(const SentinelExternalSignal& signal,
                                                  const SentinelExternalSignalObservation& observation);

// Both standardized, then equal.
bool sameFileLocation(const URL& a, const URL& b);
// Equal once both are lower-cased; nothing is trimmed.
bool sameDigest(std::string_view a, std::string_view b);

}  // namespace SentinelObservationEvaluator

}  // namespace zolvat
