/*
 * Judges a campaign against the session it summarises and derives its readiness and digests from
 * it. The validate function goes from the campaign's own fields to the session's digest, then to
 * the first receipt, the artifacts and the results; later steps rely on what earlier ones
 * established. The readiness and encode functions call it first, and campaignSHA256 gets there
 * through encode, so an invalid campaign yields neither a verdict nor bytes. Decoded campaigns
 * have to take the same path before their contents mean anything.
 */
#include "core/qualification/HardwareQualificationCampaign.hpp"

#include <algorithm>
#include <map>

#include "base/RecordCoding.hpp"
#include "core/fan/FanRecoveryResearchCatalog.hpp"
#include "core/fan/FanTextChecks.hpp"
#include "core/qualification/HardwareGuardianCrashAuthorityCatalog.hpp"
#include "core/records/TextChecks.hpp"

namespace zolvat {

namespace {

using QualificationCampaign = HardwareQualificationCampaign;
using CampaignFailure = HardwareQualificationCampaignError;
using Role = HardwareQualificationArtifactRole;
using Check = HardwareQualificationCampaignCheck;
using CampaignOutcome = HardwareQualificationCampaignOutcome;
using CampaignResult = HardwareQualificationCampaignResult;
using Artifact = HardwareQualificationArtifact;

constexpr std::array<std::string_view, 3> kRoleNames{"application", "helper", "guardian"};
// In the order of the enum's cases, like the other name tables here. The names are also the text
// form of the checks in the exported document, so changing one changes the campaign's digest.
constexpr std::array<std::string_view, 8> kCheckNames{
    "signedSuiteTrust", "repeatedSensorTopology", "powermetricsRepeatability", "displayBrightnessRollback",
    "helperRestart",    "guardianCrashRecovery",  "systemSleepWake",           "fanEmergencyRecovery",
};
constexpr std::array<std::string_view, 4> kCampaignOutcomeNames{"notRun", "passed", "failed", "notApplicable"};
constexpr std::array<std::string_view, 4> kCampaignReadinessNames{"incomplete", "failed", "readOnlyReviewReady",
                                                          "fanRecoveryReviewReady"};
constexpr std::array<std::string_view, 8> kCampaignErrorNames{
    "unsupportedSchema",  "invalidTimeline",           "invalidIdentity",              "invalidArtifactSet",
    "invalidResultSet",   "invalidQualificationSession", "qualificationSessionMismatch", "invalidNotApplicableClaim",
};

constexpr std::size_t kCampaignModelBytes = 64;
constexpr std::size_t kCampaignBuildBytes = 32;
// A SHA-256 value has 32 bytes, written as two hexadecimal characters each.
constexpr std::size_t kDigestCharacters = 64;

const auto kArtifactFields = recordFields<Artifact>(field("role", &Artifact::role), field("build", &Artifact::build),
                                                    field("codeDirectoryHash", &Artifact::codeDirectoryHash));
const auto kCampaignResultFields = recordFields<CampaignResult>(field("check", &CampaignResult::check), field("outcome", &CampaignResult::outcome),
                                                field("evidenceSHA256", &CampaignResult::evidenceSHA256));
// The quoted keys go into the exported JSON. Renaming one changes the bytes that campaignSHA256
// hashes and keeps older documents from matching.
const auto kQualificationCampaignFields = recordFields<QualificationCampaign>(
    field("schemaVersion", &QualificationCampaign::schemaVersion), field("campaignID", &QualificationCampaign::campaignID),
    field("generatedAt", &QualificationCampaign::generatedAt), field("machineModelIdentifier", &QualificationCampaign::machineModelIdentifier),
    field("operatingSystemBuild", &QualificationCampaign::operatingSystemBuild),
    field("qualificationSessionSHA256", &QualificationCampaign::qualificationSessionSHA256),
    field("artifacts", &QualificationCampaign::artifacts), field("results", &QualificationCampaign::results));

[[noreturn]] void refuseCampaign(CampaignFailure failure) { throw QualificationError<CampaignFailure>(failure); }

// The exact length also refuses an empty text, in which the character check alone would find
// nothing to object to.
bool isQualificationDigest(std::string_view text) {
    return text.size() == kDigestCharacters && !containsNonLowercaseHexCharacter(text);
}

// Exactly one entry per case of `all`, in any order.
template <class Entry, class Key, std::size_t N>
std::optional<std::map<Key, const Entry*>> oneEach(const std::vector<Entry>& entries, Key Entry::*key,
                                                   const std::array<Key, N>& all) {
    // The map points into `entries`, so the vector must stay alive and unchanged while the result
    // is in use.
    std::map<Key, const Entry*> byKey;
    // The first entry with a key stays and later ones are dropped, which is why a duplicate shows
    // up as a map smaller than the vector.
    for (const Entry& entry : entries) byKey.emplace(entry.*key, &entry);
    // Both sizes are needed: the roles application, helper, helper give three entries but two
    // keys, and the set is refused.
    if (entries.size() != N || byKey.size() != N) return std::nullopt;
    // With N distinct keys present, a key that does not belong to `all` must have displaced one
    // that does, so looking for each expected key finds both faults.
    for (Key k : all) {
        if (!byKey.contains(k)) return std::nullopt;
    }
    return byKey;
}

void validateArtifacts(const QualificationCampaign& campaign, const HardwareQualificationReceipt& first) {
    constexpr std::array<Role, 3> kRoles{Role::application, Role::helper, Role::guardian};
    const auto byRole = oneEach(campaign.artifacts, &Artifact::role, kRoles);
    if (!byRole) refuseCampaign(CampaignFailure::invalidArtifactSet);
    // Form is checked before the builds are compared with the receipt. The hash is checked for its
    // form alone, because the comparison below covers builds.
    for (const Artifact& artifact : campaign.artifacts) {
        if (!isBoundedModelIdentifier(artifact.build, kCampaignBuildBytes) || !isCodeDirectoryHash(artifact.codeDirectoryHash)) {
            refuseCampaign(CampaignFailure::invalidArtifactSet);
        }
    }
    // The helper and guardian builds are optional in a receipt, so each is tested before it is
    // dereferenced, and a missing one refuses the campaign. The at() calls find their roles
    // because oneEach succeeded.
    const bool matches = byRole->at(Role::application)->build == first.applicationBuild &&
                         first.helperBuild && byRole->at(Role::helper)->build == *first.helperBuild &&
                         first.guardianBuild && byRole->at(Role::guardian)->build == *first.guardianBuild;
    if (!matches) refuseCampaign(CampaignFailure::invalidArtifactSet);
}

void validateResults(const QualificationCampaign& campaign) {
    const auto byCheck = oneEach(campaign.results, &CampaignResult::check, allHardwareQualificationCampaignChecks);
    if (!byCheck) refuseCampaign(CampaignFailure::invalidResultSet);
    // Passed and failed both need a digest of their evidence. The outcomes notRun and
    // notApplicable must have none, so a leftover digest on a check that was not run is refused.
    for (const CampaignResult& result : campaign.results) {
        const bool needsEvidence = result.outcome == CampaignOutcome::passed || result.outcome == CampaignOutcome::failed;
        const bool sound = needsEvidence ? result.evidenceSHA256 && isQualificationDigest(*result.evidenceSHA256)
                                         : !result.evidenceSHA256.has_value();
        if (!sound) refuseCampaign(CampaignFailure::invalidResultSet);
    }
}

const CampaignResult& resultFor(const QualificationCampaign& campaign, Check check) {
    // The result of the search is dereferenced without a test for the end, so this may be called
    // only after validateResults has established that every check has a row.
    return *std::find_if(campaign.results.begin(), campaign.results.end(),
                         [&](const CampaignResult& result) { return result.check == check; });
}

}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(HardwareQualificationArtifactRole, kRoleNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(HardwareQualificationArtifactRole)
ZOLVAT_DEFINE_ENUM_TEXT(HardwareQualificationCampaignCheck, kCheckNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(HardwareQualificationCampaignCheck)
ZOLVAT_DEFINE_ENUM_TEXT(HardwareQualificationCampaignOutcome, kCampaignOutcomeNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(HardwareQualificationCampaignOutcome)
ZOLVAT_DEFINE_ENUM_TEXT(HardwareQualificationCampaignReadiness, kCampaignReadinessNames)
ZOLVAT_DEFINE_ENUM_TEXT(HardwareQualificationCampaignError, kCampaignErrorNames)

void Coding<Artifact>::encode(Encoder& encoder, const Artifact& value) { kArtifactFields.encode(encoder, value); }
Artifact Coding<Artifact>::decode(const Decoder& decoder) { return kArtifactFields.decode(decoder); }
void Coding<CampaignResult>::encode(Encoder& encoder, const CampaignResult& value) { kCampaignResultFields.encode(encoder, value); }
CampaignResult Coding<CampaignResult>::decode(const Decoder& decoder) { return kCampaignResultFields.decode(decoder); }
void Coding<QualificationCampaign>::encode(Encoder& encoder, const QualificationCampaign& value) { kQualificationCampaignFields.encode(encoder, value); }
QualificationCampaign Coding<QualificationCampaign>::decode(const Decoder& decoder) { return kQualificationCampaignFields.decode(decoder); }

namespace HardwareQualificationCampaignPolicy {

void validate(const QualificationCampaign& campaign, const HardwareQualificationSession& session) {
    if (campaign.schemaVersion != schemaVersion) refuseCampaign(CampaignFailure::unsupportedSchema);
    if (!(campaign.generatedAt >= session.lastUpdatedAt)) refuseCampaign(CampaignFailure::invalidTimeline);
    if (!isBoundedModelIdentifier(campaign.machineModelIdentifier, kCampaignModelBytes) ||
        !isBoundedModelIdentifier(campaign.operatingSystemBuild, kCampaignBuildBytes) ||
        !isQualificationDigest(campaign.qualificationSessionSHA256)) {
        refuseCampaign(CampaignFailure::invalidIdentity);
    }
    // Declared outside the try block because the digest comparison below needs the bytes.
    Bytes sessionDocument;
    try {
        sessionDocument = HardwareQualificationSessionEncoder::encode(session);
    } catch (const QualificationError<HardwareQualificationSessionFailure>&) {
        // A refusal by the session encoder is turned into the campaign's own error type, so
        // callers of validate can tell a bad session from a bad campaign.
        refuseCampaign(CampaignFailure::invalidQualificationSession);
    }
    // The digest is recomputed from the session passed in. A session with one more receipt encodes
    // to other bytes and no longer fits the campaign.
    if (documentSHA256(sessionDocument) != campaign.qualificationSessionSHA256) {
        refuseCampaign(CampaignFailure::qualificationSessionMismatch);
    }
    // Must come before front(), which is undefined on an empty vector.
    if (session.receipts.empty()) refuseCampaign(CampaignFailure::qualificationSessionMismatch);
    const HardwareQualificationReceipt& first = session.receipts.front();
    // The closing parenthesis keeps a build from matching the beginning of a longer one.
    const std::string buildText = "(Build " + campaign.operatingSystemBuild + ")";
    // The model must be equal, but the build is searched for because the receipt keeps it inside a
    // longer version text. Build 24A335 is found in "Version 15.0 (Build 24A335)", while 24A33 is
    // not.
    if (first.machineModelIdentifier != campaign.machineModelIdentifier ||
        first.operatingSystemVersion.find(buildText) == std::string::npos) {
        refuseCampaign(CampaignFailure::qualificationSessionMismatch);
    }
    validateArtifacts(campaign, first);
    validateResults(campaign);
    // The catalog decides whether fan recovery applies to this model; the campaign cannot choose.
    const bool hasResearchProfile = FanRecoveryResearchCatalog::profile(campaign.machineModelIdentifier).has_value();
    const bool claimsNotApplicable = resultFor(campaign, Check::fanEmergencyRecovery).outcome == CampaignOutcome::notApplicable;
    // Equality means contradiction here: either the model has a research profile and the check is
    // called notApplicable, or it has none and the check carries another outcome. The rule
    // concerns this one check; a notApplicable elsewhere passes validate and makes readiness
    // incomplete.
    if (claimsNotApplicable == hasResearchProfile) refuseCampaign(CampaignFailure::invalidNotApplicableClaim);
}

HardwareQualificationCampaignReadiness readiness(const QualificationCampaign& campaign, const HardwareQualificationSession& session) {
    validate(campaign, session);
    bool allPassed = true;
    for (const CampaignResult& result : campaign.results) {
        // A failure decides at once, whatever the order of the rows. An unfinished check is only
        // remembered, so a failed row after a notRun one still gives failed.
        if (result.outcome == CampaignOutcome::failed) return HardwareQualificationCampaignReadiness::failed;
        // Fan recovery is left out because it selects between the two ready states below.
        if (result.check != Check::fanEmergencyRecovery && result.outcome != CampaignOutcome::passed) allPassed = false;
    }
    if (!allPassed) return HardwareQualificationCampaignReadiness::incomplete;
    // With the other seven checks passed, a passed fan recovery gives fanRecoveryReviewReady, and
    // notApplicable or notRun gives readOnlyReviewReady.
    return resultFor(campaign, Check::fanEmergencyRecovery).outcome == CampaignOutcome::passed
               ? HardwareQualificationCampaignReadiness::fanRecoveryReviewReady
               : HardwareQualificationCampaignReadiness::readOnlyReviewReady;
}

Bytes encode(const QualificationCampaign& campaign, const HardwareQualificationSession& session) {
    validate(campaign, session);
    return bytesFromString(qualificationDocumentEncoder().encode(campaign));
}

// Hashes the same bytes that encode returns, so the digest matches the exported document and an
// invalid campaign throws instead of getting one.
std::string campaignSHA256(const QualificationCampaign& campaign, const HardwareQualificationSession& session) {
    return documentSHA256(encode(campaign, session));
}

// Computes the value that validate compares with qualificationSessionSHA256, so a new campaign can
// take that field from here.
std::string sessionSHA256(const HardwareQualificationSession& session) {
    return documentSHA256(HardwareQualificationSessionEncoder::encode(session));
}

}  // namespace HardwareQualificationCampaignPolicy

}  // namespace zolvat
