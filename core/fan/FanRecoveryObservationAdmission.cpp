/*
 * Decides in a fixed order whether a fan read-out may become an observation for the guardian
 * engine. The read-out itself is judged first: boot identifier, age, consistency and fan set
 * digest. Then the profile authority is matched against the environment, and the restoration
 * authority against the profile. A missing authority is not a refusal, but it is reported only
 * after the checks before it have passed. The result is built from values that these steps have
 * shown to agree.
 */
#include "core/fan/FanRecoveryObservationAdmission.hpp"

#include <array>
#include <set>

#include "core/fan/FanRecoveryJournalValidator.hpp"
#include "core/fan/FanRecoveryResearchCatalog.hpp"

namespace zolvat {

namespace {

using AdmissionReason = FanRecoveryObservationAdmissionReason;
using AdmissionVerdict = FanRecoveryObservationAdmission;

// Same order as the enumerators; both lists have to change together.
constexpr std::array<std::string_view, 12> kAdmissionReasonNames{
    "invalidSystemIdentity",  "systemIdentityMismatch", "systemIdentityChangedDuringQualification",
    "readQualificationUnavailable", "invalidBootIdentifier", "staleReadQualification",
    "invalidModeEvidence",    "invalidAuthority",       "authorityMismatch",
    "actuatorAuthorityMismatch", "researchDigestIsNotAuthority", "invalidFanSet"};

// The same limit and the same extra characters as the journal validator applies to its boot
// identifier, so an admitted identifier also fits a journal.
constexpr std::size_t kMaximumBootIdentifierBytes = 80;

bool isConsistentObservation(const FanRecoveryModeEvidence& evidence, const FanRecoveryReadQualification& qualification) {
    // Equal stamps let the age check in admit, which reads the qualification's time, hold for the
    // evidence too.
    if (evidence.observedAt != qualification.observedAt) return false;
    if (static_cast<std::int64_t>(evidence.fanIndices.size()) != qualification.fanCount) return false;
    for (std::size_t i = 0; i < evidence.fanIndices.size(); ++i) {
        if (evidence.fanIndices[i] != static_cast<std::int64_t>(i)) return false;
    }
    std::set<std::int64_t> manual;
    for (auto index : evidence.manualFanIndices) {
        // Refuses duplicates as well as indices outside the fan set: with two fans, {1, 1} fails
        // on the second insertion and {2} on the range. An empty list passes and means no fan is
        // manual.
        if (!manual.insert(index).second || index < 0 || index >= qualification.fanCount) return false;
    }
    return true;
}

// The restoration authority of this environment, agreeing with the profile authority.
bool agrees(const FanAutomaticRestorationAuthority& restoration, const FanRecoveryProfileAuthority& profile,
            const FanRecoveryReadQualification& qualification) {
    // The environment's builds and the qualification's model are not compared here, because admit
    // has already matched them to the profile; this function has to run after that check.
    if (!restoration.isValid()) return false;
    if (restoration.plan.modelIdentifier != profile.modelIdentifier ||
        restoration.plan.fanCount != qualification.fanCount) {
        return false;
    }
    // The plan's digest is computed afresh and must equal the profile's validated digest, which
    // ties the restoration plan to that profile. A plan without a digest does not agree.
    auto planDigest = restoration.plan.digest();
    return planDigest && *planDigest == profile.validatedProfileDigest &&
           restoration.qualificationCampaignDigest == profile.qualificationCampaignDigest &&
           restoration.operatingSystemBuild == profile.operatingSystemBuild &&
           restoration.guardianBuild == profile.guardianBuild;
}

}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(FanRecoveryObservationAdmissionReason, kAdmissionReasonNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(FanRecoveryObservationAdmissionReason)

AdmissionVerdict FanRecoveryObservationAdmissionPolicy::admit(
    const FanRecoveryReadQualification& qualification, std::string_view bootIdentifier,
    std::string_view operatingSystemBuild, std::string_view guardianBuild,
    const std::optional<FanRecoveryProfileAuthority>& profileAuthority, Seconds maximumQualificationAge,
    const std::optional<FanAutomaticRestorationAuthority>& restorationAuthority,
    const std::optional<AuthenticatedFanControllerHeartbeat>& heartbeat, Date now) {
    if (!FanRecoveryJournalValidator::isValidIdentifier(bootIdentifier, kMaximumBootIdentifierBytes, "-._")) {
        return AdmissionVerdict::refused(AdmissionReason::invalidBootIdentifier);
    }
    // Written so that a NaN age fails.
    if (!(qualification.observedAt <= now && timeBetween(qualification.observedAt, now) <= maximumQualificationAge)) {
        return AdmissionVerdict::refused(AdmissionReason::staleReadQualification);
    }
    const auto& evidence = qualification.modeEvidence;
    if (!isConsistentObservation(evidence, qualification)) return AdmissionVerdict::refused(AdmissionReason::invalidModeEvidence);
    // Done before any authority is looked at, so a fan set without a digest is refused even where
    // no authority exists.
    auto fanSetDigest = FanRecoveryFanSetDigest::digest(qualification.modelIdentifier, evidence.fanIndices);
    if (!fanSetDigest) return AdmissionVerdict::refused(AdmissionReason::invalidFanSet);

    if (!profileAuthority) return AdmissionVerdict::readQualifiedNoAuthority();
    const auto& profile = *profileAuthority;
    if (!profile.isValid()) return AdmissionVerdict::refused(AdmissionReason::invalidAuthority);
    if (profile.modelIdentifier != qualification.modelIdentifier || profile.fanCount != qualification.fanCount ||
        profile.operatingSystemBuild != operatingSystemBuild || profile.guardianBuild != guardianBuild) {
        return AdmissionVerdict::refused(AdmissionReason::authorityMismatch);
    }
    // A digest that merely identifies the research candidate does not count as a validated
    // profile, even if the profile passed the checks above.
    if (profile.validatedProfileDigest == qualification.researchCandidateDigest) {
        return AdmissionVerdict::refused(AdmissionReason::researchDigestIsNotAuthority);
    }
    // Comes after the profile checks, so a bad profile is refused whether or not a restoration
    // authority exists.
    if (!restorationAuthority) return AdmissionVerdict::readQualifiedNoAuthority();
    if (!agrees(*restorationAuthority, profile, qualification)) {
        return AdmissionVerdict::refused(AdmissionReason::actuatorAuthorityMismatch);
    }
    // The fields are filled by position and several neighbours are strings, so a swapped pair
    // would still compile. The heartbeat is passed on without being judged here.
    return AdmissionVerdict::ready(FanRecoveryGuardianObservation{
        std::string(bootIdentifier), qualification.modelIdentifier, *fanSetDigest, profile.validatedProfileDigest,
        profile.operatingSystemBuild, profile.guardianBuild, profile.qualificationCampaignDigest, true, evidence,
        heartbeat, FanControlLifecycle::normal});
}

}  // namespace zolvat
