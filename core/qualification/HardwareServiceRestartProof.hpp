#pragma once

// Proof that exactly one of the two privileged daemons was restarted within two minutes while the
// other kept running, both of this release.

#include <cstdint>
#include <string>

#include "base/Bytes.hpp"
#include "core/qualification/HardwareServiceInstanceSnapshot.hpp"
#include "core/qualification/QualificationDocument.hpp"

namespace zolvat {

enum class HardwareServiceRestartKind { helper, guardian };
ZOLVAT_DECLARE_ENUM_TEXT(HardwareServiceRestartKind)
ZOLVAT_DECLARE_CODING(HardwareServiceRestartKind)

struct HardwareServiceRestartProof {
    std::int64_t schemaVersion = 0;
    HardwareServiceRestartKind kind = HardwareServiceRestartKind::helper;
    HardwareServiceInstanceSnapshot before;
    HardwareServiceInstanceSnapshot after;

    bool operator==(const HardwareServiceRestartProof&) const = default;
};
// Decoding checks the JSON types only; the policy judges the proof.
ZOLVAT_DECLARE_CODING(HardwareServiceRestartProof)

enum class HardwareServiceRestartProofError {
    unsupportedSchema,
    invalidTimeline,
    invalidRelease,
    invalidInstance,
    wrongServiceChanged,
};
ZOLVAT_DECLARE_ENUM_TEXT(HardwareServiceRestartProofError)

namespace HardwareServiceRestartProofPolicy {

inline constexpr std::int64_t schemaVersion = 1;
inline constexpr double maximumRestartInterval = 120;

// Throws QualificationError<HardwareServiceRestartProofError> for the first rule broken.
void validate(const HardwareServiceRestartProof& proof);
// The canonical document of a valid proof.
Bytes encode(const HardwareServiceRestartProof& proof);
std::string digest(const HardwareServiceRestartProof& proof);

}  // namespace HardwareServiceRestartProofPolicy

}  // namespace zolvat
