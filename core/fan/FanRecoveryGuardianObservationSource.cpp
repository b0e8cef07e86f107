/*
 * Brackets a fan qualification between two identity captures and turns the outcome into a read
 * state paired with an admission. Each failed step returns early, so the admission policy and its
 * catalogs are consulted only when both identities were read and are equal. The captures and the
 * clock are called without a test for being set, so all three must be filled in before preflight
 * runs.
 */
#include "core/fan/FanRecoveryGuardianObservationSource.hpp"

namespace zolvat {

using SourceReadState = FanGuardianRecoveryReadState;
using SourceReason = FanRecoveryObservationAdmissionReason;
using SourceAdmission = FanRecoveryObservationAdmission;

FanRecoveryObservationPreflight FanRecoveryGuardianObservationSource::preflight(
    const std::optional<AuthenticatedFanControllerHeartbeat>& heartbeat) const {
    const FanRecoveryObservationPreflight identityUnavailable{SourceReadState::identityUnavailable,
                                                              SourceAdmission::refused(SourceReason::invalidSystemIdentity)};
    const auto before = identityCapture();
    const auto* first = std::get_if<FanRecoverySystemIdentity>(&before);
    if (first == nullptr) return identityUnavailable;

    const auto capture = qualificationCapture();
    if (auto failed = capture.failureReadState()) {
        return {*failed, SourceAdmission::refused(SourceReason::readQualificationUnavailable)};
    }

    const auto after = identityCapture();
    const auto* second = std::get_if<FanRecoverySystemIdentity>(&after);
    if (second == nullptr) return identityUnavailable;
    if (*first != *second) {
        return {SourceReadState::identityChanged, SourceAdmission::refused(SourceReason::systemIdentityChangedDuringQualification)};
    }

    const Date now = clock();
    // This std::get relies on failureReadState giving a value for each alternative except
    // Qualified; a new alternative must report a failure state too, or the call throws.
    const auto& qualification = std::get<FanRecoveryQualificationCapture::Qualified>(capture.value).qualification;
    return {SourceReadState::candidateReadQualified,
            FanRecoveryCatalogObservationAdmissionPolicy::admit(qualification, *second, readAuthorityCatalog,
                                                                actuatorAuthorityCatalog, heartbeat, now,
                                                                maximumQualificationAge)};
}

}  // namespace zolvat
