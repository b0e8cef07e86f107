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

struct Row {
    HardwareCapabilityAssessment assessment;
    State state;
};

// Tried in order; helperRequired shares the privileged-helper row with probeRequired.
constexpr std::array<Row, 8> kRows{{
    {{A::unavailable, S::none, R::required, B::required, V::notValidated}, State::safetyControlBlocked},
    {{A::unsupportedOnCurrentHardware, S::publicAPI, R::required, B::required, V::apiDocumented},
     State::noPublicChannelObserved},
    {{A::probeRequired, S::publicAPI, R::required, B::required, V::apiDocumented}, State::publicLiveProbeRequired},
    {{A::probeRequired, S::privilegedHelper, R::notApplicable, B::notApplicable, V::notValidated},
     State::privilegedHelperRequired},
    {{A::helperRequired, S::privilegedHelper, R::notApplicable, B::notApplicable, V::notValidated},
     State::privilegedHelperRequired},
    {{A::availableReadOnly, S::publicAPI, R::verified, B::required, V::hardwareTested},
     State::publicReadVerifiedControlLocked},
    {{A::availableReadOnly, S::privilegedHelper, R::notApplicable, B::notApplicable, V::hardwareTested},
     State::privilegedReadVerified},
    {{A::availableControlled, S::publicAPI, R::verified, B::verified, V::hardwareTested},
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
