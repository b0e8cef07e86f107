#include "core/fan/FanRecoveryObservationPreflight.hpp"

namespace zolvat {

using ReadState = FanGuardianRecoveryReadState;
using Reason = FanRecoveryObservationAdmissionReason;

std::optional<ReadState> FanRecoveryQualificationCapture::failureReadState() const {
    if (std::holds_alternative<UnsupportedModel>(value)) return ReadState::unsupportedModel;
    if (std::holds_alternative<SMCUnavailable>(value)) return ReadState::smcUnavailable;
    if (std::holds_alternative<CandidateMismatch>(value)) return ReadState::candidateMismatch;
    return std::nullopt;
}

FanRecoveryObservationPreflight FanRecoveryObservationPreflightPolicy::preflight(
    const FanRecoveryQualificationCapture& capture, const FanRecoverySystemIdentityCapture& identity,
    const FanRecoveryAuthorityCatalog& readAuthorityCatalog,
    const FanAutomaticRestorationAuthorityCatalog& actuatorAuthorityCatalog,
    const std::optional<AuthenticatedFanControllerHeartbeat>& heartbeat, Date now, Seconds maximumQualificationAge) {
    if (auto failed = capture.failureReadState()) {
        return {*failed, FanRecoveryObservationAdmission::refused(Reason::readQualificationUnavailable)};
    }
    const auto* captured = std::get_if<FanRecoverySystemIdentity>(&identity);
    if (captured == nullptr) {
        return {ReadState::identityUnavailable, FanRecoveryObservationAdmission::refused(Reason::invalidSystemIdentity)};
    }
    const auto& qualification = std::get<FanRecoveryQualificationCapture::Qualified>(capture.value).qualification;
    return {ReadState::candidateReadQualified,
            FanRecoveryCatalogObservationAdmissionPolicy::admit(qualification, *captured, readAuthorityCatalog,
                                                                actuatorAuthorityCatalog, heartbeat, now,
                                                                maximumQualificationAge)};
}

}  // namespace zolvat
