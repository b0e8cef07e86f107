/*
 * Maps a five-value capability assessment to one summary state by looking it up in a constant
 * table. A row has to equal the assessment in full, and an assessment without a row falls through
 * to incomplete. Supporting a new combination therefore means adding a row, not a condition.
 */
#include "core/qualification/HardwareCapabilityEvidenceState.hpp"

#include <array>

namespace zolvat {

namespace {

using A = HardwareCapabilityAvailability;
using S = HardwareCapabilitySource;
using R = HardwareReadbackRequirement;
using B = HardwareRollbackRequirement;
using V = HardwareValidationLevel;
using EvidenceState = HardwareCapabilityEvidenceState;

// The aliases only shorten the enumeration names; each column is named where it is set.
struct EvidenceRow {
    // Compared as a whole, so one differing column is enough for the row to miss.
    HardwareCapabilityAssessment assessment;
    EvidenceState state;
};

// Tried in order; helperRequired shares the privileged-helper row with probeRequired.
constexpr std::array<EvidenceRow, 8> kRows{{
    {{.availability = A::unavailable, .source = S::none, .readback = R::required,
      .rollback = B::required, .validation = V::notValidated},
     EvidenceState::safetyControlBlocked},
    {{.availability = A::unsupportedOnCurrentHardware, .source = S::publicAPI, .readback = R::required,
      .rollback = B::required, .validation = V::apiDocumented},
     EvidenceState::noPublicChannelObserved},
    {{.availability = A::probeRequired, .source = S::publicAPI, .readback = R::required,
      .rollback = B::required, .validation = V::apiDocumented},
     EvidenceState::publicLiveProbeRequired},
    {{.availability = A::probeRequired, .source = S::privilegedHelper, .readback = R::notApplicable,
      .rollback = B::notApplicable, .validation = V::notValidated},
     EvidenceState::privilegedHelperRequired},
    {{.availability = A::helperRequired, .source = S::privilegedHelper, .readback = R::notApplicable,
      .rollback = B::notApplicable, .validation = V::notValidated},
     EvidenceState::privilegedHelperRequired},
    {{.availability = A::availableReadOnly, .source = S::publicAPI, .readback = R::verified,
      .rollback = B::required, .validation = V::hardwareTested},
     EvidenceState::publicReadVerifiedControlLocked},
    {{.availability = A::availableReadOnly, .source = S::privilegedHelper, .readback = R::notApplicable,
      .rollback = B::notApplicable, .validation = V::hardwareTested},
     EvidenceState::privilegedReadVerified},
    {{.availability = A::availableControlled, .source = S::publicAPI, .readback = R::verified,
      .rollback = B::verified, .validation = V::hardwareTested},
     EvidenceState::publicControlVerified},
}};

}  // namespace

// Each row has its own pair of availability and source, so at most one can match. For example,
// availableControlled from publicAPI with readback and rollback verified and hardwareTested gives
// publicControlVerified.
HardwareCapabilityEvidenceState evidenceState(const HardwareCapabilityAssessment& assessment) {
    for (const EvidenceRow& row : kRows) {
        if (row.assessment == assessment) return row.state;
    }
    // A near match is not rounded to the closest state: the same assessment with rollback still
    // required ends here, so a control is not reported as verified on partial evidence.
    return EvidenceState::incomplete;
}

}  // namespace zolvat
