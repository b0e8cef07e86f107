#include "core/qualification/HardwareCapabilityEvidenceState.hpp"

#include <array>

namespace zolvat {

namespace {

using A = HardwareCapabilityAvailability;
using S = HardwareCapabilitySource;
using R = HardwareReadbackRequirement;
using B = HardwareRollbackRequirement;
using V = HardwareValidationLevel;
using State = HardwareCapabilityEvidenceState;

// The aliases only shorten the enumeration names; each column is named where it is set.
struct Row {
    HardwareCapabilityAssessment assessment;
    State state;
};

// Tried in order; helperRequired shares the privileged-helper row with probeRequired.
constexpr std::array<Row, 8> kRows{{
    {{.availability = A::unavailable, .source = S::none, .readback = R::required,
      .rollback = B::required, .validation = V::notValidated},
     State::safetyControlBlocked},
    {{.availability = A::unsupportedOnCurrentHardware, .source = S::publicAPI, .readback = R::required,
      .rollback = B::required, .validation = V::apiDocumented},
     State::noPublicChannelObserved},
    {{.availability = A::probeRequired, .source = S::publicAPI, .readback = R::required,
      .rollback = B::required, .validation = V::apiDocumented},
     State::publicLiveProbeRequired},
    {{.availability = A::probeRequired, .source = S::privilegedHelper, .readback = R::notApplicable,
      .rollback = B::notApplicable, .validation = V::notValidated},
     State::privilegedHelperRequired},
    {{.availability = A::helperRequired, .source = S::privilegedHelper, .readback = R::notApplicable,
      .rollback = B::notApplicable, .validation = V::notValidated},
     State::privilegedHelperRequired},
    {{.availability = A::availableReadOnly, .source = S::publicAPI, .readback = R::verified,
      .rollback = B::required, .validation = V::hardwareTested},
     State::publicReadVerifiedControlLocked},
    {{.availability = A::availableReadOnly, .source = S::privilegedHelper, .readback = R::notApplicable,
      .rollback = B::notApplicable, .validation = V::hardwareTested},
     State::privilegedReadVerified},
    {{.availability = A::availableControlled, .source = S::publicAPI, .readback = R::verified,
      .rollback = B::verified, .validation = V::hardwareTested},
     State::publicControlVerified},
}};

}  // namespace

HardwareCapabilityEvidenceState evidenceState(const HardwareCapabilityAssessment& assessment) {
    for (const Row& row : kRows) {
        if (row.assessment == assessment) return row.state;
    }
    return State::incomplete;
}

}  // namespace zolvat
