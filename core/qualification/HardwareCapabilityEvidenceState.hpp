#pragma once

// How far a hardware capability has been proven on this Mac, summed up in one of eight states
// that the capability presentation turns into a sentence.

#include "core/helper/HardwareHelperCapabilities.hpp"

namespace zolvat {

enum class HardwareCapabilityEvidenceState {
    noPublicChannelObserved,
    publicLiveProbeRequired,
    publicReadVerifiedControlLocked,
    publicControlVerified,
    privilegedHelperRequired,
    privilegedReadVerified,
    safetyControlBlocked,
    incomplete,
};

// The state whose row matches all five values of the assessment; incomplete when none does.
HardwareCapabilityEvidenceState evidenceState(const HardwareCapabilityAssessment& assessment);

}  // namespace zolvat
