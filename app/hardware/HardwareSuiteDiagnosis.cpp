/*
 * Binds the diagnostic evaluator to the identities compiled into this build, so a caller supplies
 * only a snapshot and a time.
 */
#include "app/hardware/HardwareSuiteDiagnosis.hpp"

#include "base/Duration.hpp"
#include "core/helper/PrivilegedServiceReleaseIdentity.hpp"

namespace zolvat {

namespace {
// One limit serves all three age arguments of the evaluator, so changing it moves them together.
constexpr Minutes kEvidenceMaximumAge{5};
}  // namespace

HardwareHelperDiagnosticEvaluation diagnoseSuiteOfThisBuild(const HardwareHelperDiagnosticSnapshot& snapshot, Date now) {
    namespace Signing = PrivilegedServiceSigningIdentity;
    namespace Release = PrivilegedServiceReleaseIdentity;
    return HardwareHelperDiagnosticEvaluator::evaluate(snapshot, Signing::application, Signing::helper, Signing::guardian,
                                                       Signing::teamIdentifier, Release::helperBuild, Release::guardianBuild,
                                                       now, kEvidenceMaximumAge, kEvidenceMaximumAge, kEvidenceMaximumAge);
}

}  // namespace zolvat
