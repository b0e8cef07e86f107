/*
 * Models the outcome of admission as one variant with three alternatives, each made by its own
 * factory, and declares the policy function that chooses among them. The preflight step also uses
 * the refusal factory directly when there is nothing to hand to admission.
 */
#pragma once

// Whether what the guardian observes may be acted on: a complete observation, a refusal with its
// reason, or the statement that the fans qualified but no authority covers this environment.

#include <optional>
#include <string_view>
#include <variant>

#include "base/Coding.hpp"
#include "base/Duration.hpp"
#include "base/EnumText.hpp"
#include "core/fan/FanAutomaticRestorationPlan.hpp"
#include "core/fan/FanRecoveryGuardianEngine.hpp"
#include "core/fan/FanRecoveryReadQualification.hpp"

namespace zolvat {

// The order matches the table of names in the source file.
enum class FanRecoveryObservationAdmissionReason {
    // Given by the preflight when the identity capture holds no identity.
    invalidSystemIdentity,
    systemIdentityMismatch,
    systemIdentityChangedDuringQualification,
    // Given by the preflight when the fans could not be qualified, whatever the cause; the read
    // state beside it names that cause.
    readQualificationUnavailable,
    invalidBootIdentifier,
    staleReadQualification,
    invalidModeEvidence,
    // The profile authority fails its own validity check, before it is compared with anything.
    invalidAuthority,
    // The profile is valid but made for another model, fan count or build.
    authorityMismatch,
    // The restoration authority is invalid or disagrees with the profile.
    actuatorAuthorityMismatch,
    researchDigestIsNotAuthority,
    // No digest could be formed for the observed fans.
    invalidFanSet,
};
ZOLVAT_DECLARE_ENUM_TEXT(FanRecoveryObservationAdmissionReason)
ZOLVAT_DECLARE_CODING(FanRecoveryObservationAdmissionReason)

struct FanRecoveryObservationAdmission {
    struct Ready {
        FanRecoveryGuardianObservation observation;
        bool operator==(const Ready&) const = default;
    };
    struct Refused {
        FanRecoveryObservationAdmissionReason reason;
        bool operator==(const Refused&) const = default;
    };
    // Carries no data, so two such values are equal.
    struct ReadQualifiedNoAuthority {
        bool operator==(const ReadQualifiedNoAuthority&) const = default;
    };

    // A variant's default value is its first alternative, so results are best made through the
    // factories, which name their outcome.
    std::variant<Ready, Refused, ReadQualifiedNoAuthority> value;

    static FanRecoveryObservationAdmission ready(FanRecoveryGuardianObservation observation) {
        return {Ready{std::move(observation)}};
    }
    static FanRecoveryObservationAdmission refused(FanRecoveryObservationAdmissionReason reason) {
        return {Refused{reason}};
    }
    static FanRecoveryObservationAdmission readQualifiedNoAuthority() { return {ReadQualifiedNoAuthority{}}; }

    // Compares the alternative first and then its content: two refusals are equal when their
    // reasons are.
    bool operator==(const FanRecoveryObservationAdmission&) const = default;
};

namespace FanRecoveryObservationAdmissionPolicy {

// Never throws; the first failed check decides.
FanRecoveryObservationAdmission admit(const FanRecoveryReadQualification& qualification,
                                      std::string_view bootIdentifier, std::string_view operatingSystemBuild,
                                      std::string_view guardianBuild,
                                      const std::optional<FanRecoveryProfileAuthority>& profileAuthority,
                                      Seconds maximumQualificationAge,
                                      const std::optional<FanAutomaticRestorationAuthority>& restorationAuthority,
                                      const std::optional<AuthenticatedFanControllerHeartbeat>& heartbeat, Date now);

}  // namespace FanRecoveryObservationAdmissionPolicy

}  // namespace zolvat
