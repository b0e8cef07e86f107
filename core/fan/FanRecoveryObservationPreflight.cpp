/*
 * Combines a fan qualification capture and a system identity capture into a read state with an
 * admission. Either capture can end the process early with a refusal; when both succeed, the
 * catalog-based admission policy decides.
 */
#include "core/fan/FanRecoveryObservationPreflight.hpp"

namespace zolvat {

using PreflightReadState = FanGuardianRecoveryReadState;
using PreflightReason = FanRecoveryObservationAdmissionReason;

// An empty result is taken by preflight to mean Qualified, so a new kind of failure must be mapped
// here or the std::get there throws.
std::optional<PreflightReadState> FanRecoveryQualificationCapture::failureReadState() const {
    if (std::holds_alternative<UnsupportedModel>(value)) return PreflightReadState::unsupportedModel;
    if (std::holds_alternative<SMCUnavailable>(value)) return PreflightReadState::smcUnavailable;
    if (std::holds_alternative<CandidateMismatch>(value)) return PreflightReadState::candidateMismatch;
    return std::nullopt;
}

FanRecoveryObservationPreflight FanRecoveryObservationPreflightPolicy::preflight(
    const FanRecoveryQualificationCapture& capture, const FanRecoverySystemIdentityCapture& identity,
    const FanRecoveryAuthorityCatalog& readAuthorityCatalog,
    const FanAutomaticRestorationAuthorityCatalog& actuatorAuthorityCatalog,
    const std::optional<AuthenticatedFanControllerHeartbeat>& heartbeat, Date now, Seconds maximumQualificationAge) {
    // Tested before the identity, so if both captures failed the read state names the
    // qualification failure.
    if (auto failed = capture.failureReadState()) {
        return {*failed, FanRecoveryObservationAdmission::refused(PreflightReason::readQualificationUnavailable)};
    }
    const auto* captured = std::get_if<FanRecoverySystemIdentity>(&identity);
    if (captured == nullptr) {
        return {PreflightReadState::identityUnavailable, FanRecoveryObservationAdmission::refused(PreflightReason::invalidSystemIdentity)};
    }
    // The early return above has ruled out the failure alternatives, which is why std::get is used
    // without a test.
    const auto& qualification = std::get<FanRecoveryQualificationCapture::Qualified>(capture.value).qualification;
    // The read state describes the reading alone: it stays candidateReadQualified even when the
    // admission beside it is a refusal.
    return {PreflightReadState::candidateReadQualified,
            FanRecoveryCatalogObservationAdmissionPolicy::admit(qualification, *captured, readAuthorityCatalog,
                                                                actuatorAuthorityCatalog, heartbeat, now,
                                                                maximumQualificationAge)};
}

}  // namespace zolvat
