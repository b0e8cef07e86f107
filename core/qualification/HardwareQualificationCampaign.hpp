#pragma once

// The reviewable summary of one hardware qualification: which signed programs were tested on
// which model and operating-system build, and the outcome of eight fixed checks, each passed or
// failed outcome backed by the digest of its evidence. It is bound to exactly one qualified
// session by the SHA-256 of that session's exported document.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/Bytes.hpp"
#include "base/UUID.hpp"
#include "core/qualification/HardwareQualificationSession.hpp"

namespace zolvat {

enum class HardwareQualificationArtifactRole { application, helper, guardian };
ZOLVAT_DECLARE_ENUM_TEXT(HardwareQualificationArtifactRole)
ZOLVAT_DECLARE_CODING(HardwareQualificationArtifactRole)

struct HardwareQualificationArtifact {
    HardwareQualificationArtifactRole role = HardwareQualificationArtifactRole::application;
    std::string build;
    std::string codeDirectoryHash;

    bool operator==(const HardwareQualificationArtifact&) const = default;
};
ZOLVAT_DECLARE_CODING(HardwareQualificationArtifact)

enum class HardwareQualificationCampaignCheck {
    signedSuiteTrust,
    repeatedSensorTopology,
    powermetricsRepeatability,
    displayBrightnessRollback,
    helperRestart,
    guardianCrashRecovery,
    systemSleepWake,
    fanEmergencyRecovery,
};
inline constexpr std::array<HardwareQualificationCampaignCheck, 8> allHardwareQualificationCampaignChecks{
    HardwareQualificationCampaignCheck::signedSuiteTrust,          HardwareQualificationCampaignCheck::repeatedSensorTopology,
    HardwareQualificationCampaignCheck::powermetricsRepeatability, HardwareQualificationCampaignCheck::displayBrightnessRollback,
    HardwareQualificationCampaignCheck::helperRestart,             HardwareQualificationCampaignCheck::guardianCrashRecovery,
    HardwareQualificationCampaignCheck::systemSleepWake,           HardwareQualificationCampaignCheck::fanEmergencyRecovery,
};
ZOLVAT_DECLARE_ENUM_TEXT(HardwareQualificationCampaignCheck)
ZOLVAT_DECLARE_CODING(HardwareQualificationCampaignCheck)

enum class HardwareQualificationCampaignOutcome { notRun, passed, failed, notApplicable };
ZOLVAT_DECLARE_ENUM_TEXT(HardwareQualificationCampaignOutcome)
ZOLVAT_DECLARE_CODING(HardwareQualificationCampaignOutcome)

struct HardwareQualificationCampaignResult {
    HardwareQualificationCampaignCheck check = HardwareQualificationCampaignCheck::signedSuiteTrust;
    HardwareQualificationCampaignOutcome outcome = HardwareQualificationCampaignOutcome::notRun;
    // Present exactly for a passed or failed outcome.
    std::optional<std::string> evidenceSHA256;

    bool operator==(const HardwareQualificationCampaignResult&) const = default;
};
ZOLVAT_DECLARE_CODING(HardwareQualificationCampaignResult)

enum class HardwareQualificationCampaignReadiness { incomplete, failed, readOnlyReviewReady, fanRecoveryReviewReady };
ZOLVAT_DECLARE_ENUM_TEXT(HardwareQualificationCampaignReadiness)

struct HardwareQualificationCampaign {
    std::int64_t schemaVersion = 0;
    UUID campaignID;
    Date generatedAt;
    std::string machineModelIdentifier;
    std::string operatingSystemBuild;
    std::string qualificationSessionSHA256;
    std::vector<HardwareQualificationArtifact> artifacts;
    std::vector<HardwareQualificationCampaignResult> results;

    bool operator==(const HardwareQualificationCampaign&) const = default;
};
// Decoding checks the JSON types only; `validate` judges the campaign.
ZOLVAT_DECLARE_CODING(HardwareQualificationCampaign)

enum class HardwareQualificationCampaignError {
    unsupportedSchema,
    invalidTimeline,
    invalidIdentity,
    invalidArtifactSet,
    invalidResultSet,
    invalidQualificationSession,
    qualificationSessionMismatch,
    invalidNotApplicableClaim,
};
ZOLVAT_DECLARE_ENUM_TEXT(HardwareQualificationCampaignError)

namespace HardwareQualificationCampaignPolicy {

inline constexpr std::int64_t schemaVersion = 1;

// Throws QualificationError<HardwareQualificationCampaignError> for the first rule broken.
void validate(const HardwareQualificationCampaign& campaign, const HardwareQualificationSession& session);
HardwareQualificationCampaignReadiness readiness(const HardwareQualificationCampaign& campaign,
                                                 const HardwareQualificationSession& session);
// The "Physical Qualification Campaign Draft JSON" of a valid campaign.
Bytes encode(const HardwareQualificationCampaign& campaign, const HardwareQualificationSession& session);
std::string campaignSHA256(const HardwareQualificationCampaign& campaign, const HardwareQualificationSession& session);
// SHA-256 of the session encoder's bytes; its refusal is passed on unchanged.
std::string sessionSHA256(const HardwareQualificationSession& session);

}  // namespace HardwareQualificationCampaignPolicy

}  // namespace zolvat
