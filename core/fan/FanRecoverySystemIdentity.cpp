/*
 * Builds the identity that fan-recovery decisions are tied to and uses it to admit an observation.
 * captureIdentity runs the provider's two queries and returns either a validated identity or one
 * error value. The catalog policy then rechecks that identity, looks up the read authority and,
 * only when one exists, the matching actuator authority, and passes everything to the general
 * admission policy. Disagreement between the two authorities ends the process early.
 */
#include "core/fan/FanRecoverySystemIdentity.hpp"

#include <array>

#include "core/fan/FanRecoveryJournalValidator.hpp"
#include "platform/KernelInfo.hpp"

namespace zolvat {

namespace {

using IdentityError = FanRecoverySystemIdentityError;
using IdentityReason = FanRecoveryObservationAdmissionReason;
using FanRecoveryJournalValidator::isValidIdentifier;

// Kept in the declaration order of the enum's cases; a new case needs its name at the same
// position.
constexpr std::array<std::string_view, 4> kIdentityErrorNames{"modelUnavailable", "operatingSystemBuildUnavailable",
                                                      "bootTimeUnavailable", "invalidIdentity"};
constexpr std::int32_t kMicrosecondsPerSecond = 1'000'000;

}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(FanRecoverySystemIdentityError, kIdentityErrorNames)

bool FanRecoverySystemIdentity::isValid() const {
    // The model alphabet is narrower than the one used for shape discovery: "Mac-1" passes there
    // but is refused here because of the hyphen.
    return isValidIdentifier(bootIdentifier, 80, "._-") && isValidIdentifier(modelIdentifier, 32, ",") &&
           isValidIdentifier(operatingSystemBuild, 32, "._-") && isValidIdentifier(guardianBuild, 32, "._-");
}

// The kernel calls are wrapped as function objects, so captureIdentity depends only on the queries
// it holds and can run over substitutes.
FanRecoverySystemIdentityProvider FanRecoverySystemIdentityProvider::system(std::string guardianBuild) {
    return {std::move(guardianBuild), [](const std::string& name) { return platform::kernelString(name); },
            []() -> std::optional<BootTime> {
                auto bootTime = platform::kernelBootTime();
                if (!bootTime) return std::nullopt;
                return BootTime{bootTime->seconds, bootTime->microseconds};
            }};
}

FanRecoverySystemIdentityCapture FanRecoverySystemIdentityProvider::captureIdentity() const {
    auto model = stringQuery("hw.model");
    if (!model) return IdentityError::modelUnavailable;
    auto build = stringQuery("kern.osversion");
    if (!build) return IdentityError::operatingSystemBuildUnavailable;
    auto bootTime = bootTimeQuery();
    // An absent boot time and one out of range give the same error. Microseconds must lie in 0 to
    // 999999.
    if (!bootTime || bootTime->seconds < 1 || bootTime->microseconds < 0 ||
        bootTime->microseconds >= kMicrosecondsPerSecond) {
        return IdentityError::bootTimeUnavailable;
    }
    // The numbers are not zero-padded: 1700000000 seconds and 42 microseconds give
    // "boot-1700000000-42". Any change to this form would stop identifiers of the same boot from
    // matching.
    FanRecoverySystemIdentity identity{
        "boot-" + std::to_string(bootTime->seconds) + "-" + std::to_string(bootTime->microseconds), *model, *build,
        guardianBuild};
    // Also covers guardianBuild, which came from the provider's creator and has not been checked
    // until now.
    if (!identity.isValid()) return IdentityError::invalidIdentity;
    return identity;
}

FanRecoveryObservationAdmission FanRecoveryCatalogObservationAdmissionPolicy::admit(
    const FanRecoveryReadQualification& qualification, const FanRecoverySystemIdentity& identity,
    const FanRecoveryAuthorityCatalog& readAuthorityCatalog,
    const FanAutomaticRestorationAuthorityCatalog& actuatorAuthorityCatalog,
    const std::optional<AuthenticatedFanControllerHeartbeat>& heartbeat, Date now, Seconds maximumQualificationAge) {
    if (!identity.isValid()) return FanRecoveryObservationAdmission::refused(IdentityReason::invalidSystemIdentity);
    // Only the model is compared here; the boot identifier and both builds go to the general
    // policy below with the qualification.
    if (identity.modelIdentifier != qualification.modelIdentifier) {
        return FanRecoveryObservationAdmission::refused(IdentityReason::systemIdentityMismatch);
    }
    auto readAuthority = readAuthorityCatalog.authority(identity.modelIdentifier, identity.operatingSystemBuild,
                                                        identity.guardianBuild);
    std::optional<FanAutomaticRestorationAuthority> actuatorAuthority;
    // Without a read authority there is nothing to compare an actuator authority with, so it is
    // not looked up and stays empty.
    if (readAuthority) {
        actuatorAuthority = actuatorAuthorityCatalog.authority(identity.modelIdentifier,
                                                               identity.operatingSystemBuild, identity.guardianBuild);
        if (actuatorAuthority) {
            auto planDigest = actuatorAuthority->plan.digest();
            // Both authorities must describe the same fan count, plan digest and qualification
            // campaign. A plan whose digest cannot be produced counts as a mismatch, and that test
            // must precede the dereference.
            if (actuatorAuthority->plan.fanCount != readAuthority->fanCount || !planDigest ||
                *planDigest != readAuthority->validatedProfileDigest ||
                actuatorAuthority->qualificationCampaignDigest != readAuthority->qualificationCampaignDigest) {
                return FanRecoveryObservationAdmission::refused(IdentityReason::actuatorAuthorityMismatch);
            }
        }
    }
    // A missing authority is not refused at this point; it is passed on as an empty optional for
    // the general policy to judge.
    return FanRecoveryObservationAdmissionPolicy::admit(qualification, identity.bootIdentifier,
                                                        identity.operatingSystemBuild, identity.guardianBuild,
                                                        readAuthority, maximumQualificationAge, actuatorAuthority,
                                                        heartbeat, now);
}

}  // namespace zolvat
