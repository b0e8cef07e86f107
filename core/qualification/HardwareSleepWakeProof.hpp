#pragma once

// What happened to the two privileged daemons across one system sleep: identities taken shortly
// before the sleep and shortly after the wake, and whether each daemon kept running.

#include <cstdint>
#include <string>

#include "base/Bytes.hpp"
#include "core/qualification/HardwareServiceInstanceSnapshot.hpp"
#include "core/qualification/QualificationDocument.hpp"

namespace zolvat {

enum class HardwareSleepWakeServiceContinuity { unchanged, helperRelaunched, guardianRelaunched, suiteRelaunched };
ZOLVAT_DECLARE_ENUM_TEXT(HardwareSleepWakeServiceContinuity)
ZOLVAT_DECLARE_CODING(HardwareSleepWakeServiceContinuity)

struct HardwareSleepWakeProof {
    std::int64_t schemaVersion = 0;
    Date willSleepAt;
    Date didWakeAt;
    HardwareServiceInstanceSnapshot before;
    HardwareServiceInstanceSnapshot after;

    // Every continuity is acceptable; it is derived, never stored.
    HardwareSleepWakeServiceContinuity continuity() const;

    bool operator==(const HardwareSleepWakeProof&) const = default;
};
ZOLVAT_DECLARE_CODING(HardwareSleepWakeProof)

enum class HardwareSleepWakeProofError {
    unsupportedSchema,
    invalidTimeline,
    staleBeforeEvidence,
    staleAfterEvidence,
    invalidRelease,
    invalidInstance,
};
ZOLVAT_DECLARE_ENUM_TEXT(HardwareSleepWakeProofError)

namespace HardwareSleepWakeProofPolicy {

inline constexpr std::int64_t schemaVersion = 1;
inline constexpr double maximumSleepDuration = 604'800;
// Greatest distance between a snapshot and the sleep or wake instant it stands beside.
inline constexpr double maximumSnapshotDistance = 30;

// Throws QualificationError<HardwareSleepWakeProofError>; needs no clock, only the proof's own dates.
void validate(const HardwareSleepWakeProof& proof);
Bytes encode(const HardwareSleepWakeProof& proof);
std::string digest(const HardwareSleepWakeProof& proof);

}  // namespace HardwareSleepWakeProofPolicy

}  // namespace zolvat
