#pragma once

// A successful read-only qualification of the fans: the machine matched its research profile,
// and these are the fan modes it read.

#include <cstdint>
#include <string>

#include "core/fan/FanRecoveryModeEvidence.hpp"

namespace zolvat {

struct FanRecoveryReadQualification {
    std::string modelIdentifier;
    std::int64_t fanCount = 0;            // never negative
    std::string researchCandidateDigest;  // the digest of the matched research profile
    FanRecoveryModeEvidence modeEvidence;
    Date observedAt;  // when the newest read was taken

    bool operator==(const FanRecoveryReadQualification&) const = default;
};

}  // namespace zolvat
