#pragma once

// One look of the fan guardian at the machine: how far its read-only fan qualification came (the
// read state it reports in health answers) and the admission of an observation it could act on.

#include <optional>
#include <variant>

#include "base/Duration.hpp"
#include "core/fan/FanGuardianProtocol.hpp"
#include "core/fan/FanRecoverySystemIdentity.hpp"

namespace zolvat {

struct FanRecoveryQualificationCapture {
    struct Qualified {
        FanRecoveryReadQualification qualification;
        bool operator==(const Qualified&) const = default;
    };
    struct UnsupportedModel {
        bool operator==(const UnsupportedModel&) const = default;
    };
    struct SMCUnavailable {
        bool operator==(const SMCUnavailable&) const = default;
    };
    struct CandidateMismatch {
        bool operator==(const CandidateMismatch&) const = default;
    };

    std::variant<Qualified, UnsupportedModel, SMCUnavailable, CandidateMismatch> value;

    static FanRecoveryQualificationCapture qualified(FanRecoveryReadQualification qualification) {
        return {Qualified{std::move(qualification)}};
    }
    static FanRecoveryQualificationCapture unsupportedModel() { return {UnsupportedModel{}}; }
    static FanRecoveryQualificationCapture smcUnavailable() { return {SMCUnavailable{}}; }
    static FanRecoveryQualificationCapture candidateMismatch() { return {CandidateMismatch{}}; }

    // The read state of a capture that did not qualify; none for `qualified`.
    std::optional<FanGuardianRecoveryReadState> failureReadState() const;

    bool operator==(const FanRecoveryQualificationCapture&) const = default;
};

struct FanRecoveryObservationPreflight {
    FanGuardianRecoveryReadState recoveryReadState = FanGuardianRecoveryReadState::notProbed;
    FanRecoveryObservationAdmission admission;

    bool operator==(const FanRecoveryObservationPreflight&) const = default;
};

namespace FanRecoveryObservationPreflightPolicy {

// Decided by the capture first and the identity second; pure.
FanRecoveryObservationPreflight preflight(const FanRecoveryQualificationCapture& capture,
                                          const FanRecoverySystemIdentityCapture& identity,
                                          const FanRecoveryAuthorityCatalog& readAuthorityCatalog,
                                          const FanAutomaticRestorationAuthorityCatalog& actuatorAuthorityCatalog,
                                          const std::optional<AuthenticatedFanControllerHeartbeat>& heartbeat,
                                          Date now, Seconds maximumQualificationAge);

}  // namespace FanRecoveryObservationPreflightPolicy

}  // namespace zolvat
