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

using Campaign = HardwareQualificationCampaign;
using Failure = HardwareQualificationCampaignError;
using Role = HardwareQualificationArtifactRole;
using Check = HardwareQualificationCampaignCheck;
using Outcome = HardwareQualificationCampaignOutcome;
using Result = HardwareQualificationCampaignResult;
using Artifact = HardwareQualificationArtifact;

constexpr std::array<std::string_view, 3> kRoleNames{"application", "helper", "guardian"};
constexpr std::array<std::string_view, 8> kCheckNames{
    "signedSuiteTrust", "repeatedSensorTopology", "powermetricsRepeatability", "displayBrightnessRollback",
    "helperRestart",    "guardianCrashRecovery",  "systemSleepWake",           "fanEmergencyRecovery",
};
constexpr std::array<std::string_view, 4> kOutcomeNames{"notRun", "passed", "failed", "notApplicable"};
constexpr std::array<std::string_view, 4> kReadinessNames{"incomplete", "failed", "readOnlyReviewReady",
                                                          "fanRecoveryReviewReady"};
constexpr std::array<std::string_view, 8> kErrorNames{
    "unsupportedSchema",  "invalidTimeline",           "invalidIdentity",              "invalidArtifactSet",
    "invalidResultSet",   "invalidQualificationSession", "qualificationSessionMismatch", "invalidNotApplicableClaim",
};

constexpr std::size_t kModelBytes = 64;
constexpr std::size_t kBuildBytes = 32;
constexpr std::size_t kDigestCharacters = 64;

const auto kArtifactFields = recordFields<Artifact>(field("role", &Artifact::role), field("build", &Artifact::build),
                                                    field("codeDirectoryHash", &Artifact::codeDirectoryHash));
const auto kResultFields = recordFields<Result>(field("check", &Result::check), field("outcome", &Result::outcome),
                                                field("evidenceSHA256", &Result::evidenceSHA256));
const auto kCampaignFields = recordFields<Campaign>(
    field("schemaVersion", &Campaign::schemaVersion), field("campaignID", &Campaign::campaignID),
    field("generatedAt", &Campaign::generatedAt), field("machineModelIdentifier", &Campaign::machineModelIdentifier),
    field("operatingSystemBuild", &Campaign::operatingSystemBuild),
    field("qualificationSessionSHA256", &Campaign::qualificationSessionSHA256),
    field("artifacts", &Campaign::artifacts), field("results", &Campaign::results));

[[noreturn]] void refuse(Failure failure) { throw QualificationError<Failure>(failure); }

bool isDigest(std::string_view text) {
    return text.size() == kDigestCharacters && !containsNonLowercaseHexCharacter(text);
}

// Exactly one entry per case of `all`, in any order.
template <class Entry, class Key, std::size_t N>
std::optional<std::map<Key, const Entry*>> oneEach(const std::vector<Entry>& entries, Key Entry::*key,
                                                   const std::array<Key, N>& all) {
    std::map<Key, const Entry*> byKey;
    for (const Entry& entry : entries) byKey.emplace(entry.*key, &entry);
    if (entries.size() != N || byKey.size() != N) return std::nullopt;
    for (Key k : all) {
        if (!byKey.contains(k)) return std::nullopt;
    }
    return byKey;
}

void validateArtifacts(const Campaign& campaign, const HardwareQualificationReceipt& first) {
    constexpr std::array<Role, 3> kRoles{Role::application, Role::helper, Role::guardian};
    const auto byRole = oneEach(campaign.artifacts, &Artifact::role, kRoles);
    if (!byRole) refuse(Failure::invalidArtifactSet);
    for (const Artifact& artifact : campaign.artifacts) {
        if (!isBoundedModelIdentifier(artifact.build, kBuildBytes) || !isCodeDirectoryHash(artifact.codeDirectoryHash)) {
            refuse(Failure::invalidArtifactSet);
        }
    }
    const bool matches = byRole->at(Role::application)->build == first.applicationBuild &&
                         first.helperBuild && byRole->at(Role::helper)->build == *first.helperBuild &&
                         first.guardianBuild && byRole->at(Role::guardian)->build == *first.guardianBuild;
    if (!matches) refuse(Failure::invalidArtifactSet);
}

void validateResults(const Campaign& campaign) {
    const auto byCheck = oneEach(campaign.results, &Result::check, allHardwareQualificationCampaignChecks);
    if (!byCheck) refuse(Failure::invalidResultSet);
    for (const Result& result : campaign.results) {
        const bool needsEvidence = result.outcome == Outcome::passed || result.outcome == Outcome::failed;
        const bool sound = needsEvidence ? result.evidenceSHA256 && isDigest(*result.evidenceSHA256)
                                         : !result.evidenceSHA256.has_value();
        if (!sound) refuse(Failure::invalidResultSet);
    }
}

const Result& resultFor(const Campaign& campaign, Check check) {
    return *std::find_if(campaign.results.begin(), campaign.results.end(),
                         [&](const Result& result) { return result.check == check; });
}

}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(HardwareQualificationArtifactRole, kRoleNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(HardwareQualificationArtifactRole)
ZOLVAT_DEFINE_ENUM_TEXT(HardwareQualificationCampaignCheck, kCheckNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(HardwareQualificationCampaignCheck)
ZOLVAT_DEFINE_ENUM_TEXT(HardwareQualificationCampaignOutcome, kOutcomeNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(HardwareQualificationCampaignOutcome)
ZOLVAT_DEFINE_ENUM_TEXT(HardwareQualificationCampaignReadiness, kReadinessNames)
ZOLVAT_DEFINE_ENUM_TEXT(HardwareQualificationCampaignError, kErrorNames)

void Coding<Artifact>::encode(Encoder& encoder, const Artifact& value) { kArtifactFields.encode(encoder, value); }
Artifact Coding<Artifact>::decode(const Decoder& decoder) { return kArtifactFields.decode(decoder); }
void Coding<Result>::encode(Encoder& encoder, const Result& value) { kResultFields.encode(encoder, value); }
Result Coding<Result>::decode(const Decoder& decoder) { return kResultFields.decode(decoder); }
void Coding<Campaign>::encode(Encoder& encoder, const Campaign& value) { kCampaignFields.encode(encoder, value); }
Campaign Coding<Campaign>::decode(const Decoder& decoder) { return kCampaignFields.decode(decoder); }

namespace HardwareQualificationCampaignPolicy {

void validate(const Campaign& campaign, const HardwareQualificationSession& session) {
    if (campaign.schemaVersion != schemaVersion) refuse(Failure::unsupportedSchema);
    if (!(campaign.generatedAt >= session.lastUpdatedAt)) refuse(Failure::invalidTimeline);
    if (!isBoundedModelIdentifier(campaign.machineModelIdentifier, kModelBytes) ||
        !isBoundedModelIdentifier(campaign.operatingSystemBuild, kBuildBytes) ||
        !isDigest(campaign.qualificationSessionSHA256)) {
        refuse(Failure::invalidIdentity);
    }
    Bytes sessionDocument;
    try {
        sessionDocument = HardwareQualificationSessionEncoder::encode(session);
    } catch (const QualificationError<HardwareQualificationSessionFailure>&) {
        refuse(Failure::invalidQualificationSession);
    }
    if (documentSHA256(sessionDocument) != campaign.qualificationSessionSHA256) {
        refuse(Failure::qualificationSessionMismatch);
    }
    if (session.receipts.empty()) refuse(Failure::qualificationSessionMismatch);
    const HardwareQualificationReceipt& first = session.receipts.front();
    // The closing parenthesis keeps a build from matching the beginning of a longer one.
    const std::string buildText = "(Build " + campaign.operatingSystemBuild + ")";
    if (first.machineModelIdentifier != campaign.machineModelIdentifier ||
        first.operatingSystemVersion.find(buildText) == std::string::npos) {
        refuse(Failure::qualificationSessionMismatch);
    }
    validateArtifacts(campaign, first);
    validateResults(campaign);
    const bool hasResearchProfile = FanRecoveryResearchCatalog::profile(campaign.machineModelIdentifier).has_value();
    const bool claimsNotApplicable = resultFor(campaign, Check::fanEmergencyRecovery).outcome == Outcome::notApplicable;
    if (claimsNotApplicable == hasResearchProfile) refuse(Failure::invalidNotApplicableClaim);
}

HardwareQualificationCampaignReadiness readiness(const Campaign& campaign, const HardwareQualificationSession& session) {
    validate(campaign, session);
    bool allPassed = true;
    for (const Result& result : campaign.results) {
        if (result.outcome == Outcome::failed) return HardwareQualificationCampaignReadiness::failed;
        if (result.check != Check::fanEmergencyRecovery && result.outcome != Outcome::passed) allPassed = false;
    }
    if (!allPassed) return HardwareQualificationCampaignReadiness::incomplete;
    return resultFor(campaign, Check::fanEmergencyRecovery).outcome == Outcome::passed
               ? HardwareQualificationCampaignReadiness::fanRecoveryReviewReady
               : HardwareQualificationCampaignReadiness::readOnlyReviewReady;
}

Bytes encode(const Campaign& campaign, const HardwareQualificationSession& session) {
    validate(campaign, session);
    return bytesFromString(qualificationDocumentEncoder().encode(campaign));
}

std::string campaignSHA256(const Campaign& campaign, const HardwareQualificationSession& session) {
    return documentSHA256(encode(campaign, session));
}

std::string sessionSHA256(const HardwareQualificationSession& session) {
    return documentSHA256(HardwareQualificationSessionEncoder::encode(session));
}

}  // namespace HardwareQualificationCampaignPolicy

}  // namespace zolvat
