#include "core/fan/FanRecoveryGuardianObservationSource.hpp"

namespace zolvat {

using ReadState = FanGuardianRecoveryReadState;
using Reason = FanRecoveryObservationAdmissionReason;
using Admission = FanRecoveryObservationAdmission;

FanRecoveryObservationPreflight FanRecoveryGuardianObservationSource::preflight(
    const std::optional<AuthenticatedFanControllerHeartbeat>& heartbeat) const {
    const FanRecoveryObservationPreflight identityUnavailable{ReadState::identityUnavailable,
                                                              Admission::refused(Reason::invalidSystemIdentity)};
    const auto before = identityCapture();
    const auto* first = std::get_if<FanRecoverySystemIdentity>(&before);
    if (first == nullptr) return identityUnavailable;

    const auto capture = qualificationCapture();
    if (auto failed = capture.failureReadState()) {
        return {*failed, Admission::refused(Reason::readQualificationUnavailable)};
    }

    const auto after = identityCapture();
    const auto* second = std::get_if<FanRecoverySystemIdentity>(&after);
    if (second == nullptr) return identityUnavailable;
    if (*first != *second) {
        return {ReadState::identityChanged, Admission::refused(Reason::systemIdentityChangedDuringQualification)};
    }

    const Date now = clock();
    const auto& qualification = std::get<FanRecoveryQualificationCapture::Qualified>(capture.value).qualification;
    return {ReadState::candidateReadQualified,
            FanRecoveryCatalogObservationAdmissionPolicy::admit(qualification, *second, readAuthorityCatalog,
                                                                actuatorAuthorityCatalog, heartbeat, now,
                                                                maximumQualificationAge)};
}

}  // namespace zolvat
