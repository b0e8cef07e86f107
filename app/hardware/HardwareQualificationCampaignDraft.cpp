/*
 * Assembles a campaign record from the first receipt of a qualified session, the code hashes of
 * three executables on disk and up to three service proofs. A missing session, an unverifiable
 * executable or a refusal by the final policy check yields no campaign at all, while a missing or
 * refused proof only leaves its own check at notRun. The JSON path builds the record the same way
 * and then encodes it together with the session. The constructor's structs hold references to the
 * code identity service and to the manager's fields, so those must outlive the draft; nothing here
 * writes to them.
 */
#include "app/hardware/HardwareQualificationCampaignDraft.hpp"

#include <algorithm>
#include <filesystem>

#include "app/hardware/HardwareEvidenceDocument.hpp"
#include "core/fan/FanRecoveryResearchCatalog.hpp"
#include "core/helper/PrivilegedPeerRequirementFactory.hpp"
#include "core/helper/PrivilegedServiceReleaseIdentity.hpp"
#include "core/qualification/HardwareGuardianCrashAuthorityCatalog.hpp"
#include "core/qualification/HardwareSleepWakeProof.hpp"

namespace zolvat {

namespace {

using Check = HardwareQualificationCampaignCheck;
using Outcome = HardwareQualificationCampaignOutcome;

// A missing proof, or one that no longer validates, is evidence not collected: never a refusal.
std::optional<std::string> evidenceDigest(const std::function<std::string()>& digest) {
    try {
        return digest();
    } catch (const std::exception&) {
        // The digest calls in campaign() stand outside its own try blocks, so an exception let
        // through here would escape to the caller instead of leaving one check at notRun.
        return std::nullopt;
    }
}

// Keeps outcome and evidence in step: passed always carries a digest and notRun never does.
HardwareQualificationCampaignResult result(Check check, const std::optional<std::string>& evidence) {
    if (!evidence) return {check, Outcome::notRun, std::nullopt};
    return {check, Outcome::passed, evidence};
}

}  // namespace

HardwareQualificationCampaignDraft::HardwareQualificationCampaignDraft(SignedBuilds builds,
                                                                       HardwareServiceHandshake::SystemString systemString,
                                                                       Evidence evidence)
    : builds_(std::move(builds)), systemString_(std::move(systemString)), evidence_(evidence) {}

std::optional<HardwareQualificationCampaign> HardwareQualificationCampaignDraft::campaign() const {
    const auto& session = evidence_.qualificationSession.value();
    // The empty test also guards front() below, which is undefined on an empty vector.
    if (!session || session->status != HardwareQualificationSessionStatus::qualified || session->receipts.empty()) {
        return std::nullopt;
    }
    // Model, builds, probes and capabilities all come from this first receipt; later receipts are
    // not read here, though the whole session goes into the digest and the final validation.
    const auto& receipt = session->receipts.front();
    const auto operatingSystemBuild = systemString_("kern.osversion");
    if (!operatingSystemBuild) return std::nullopt;

    std::error_code error;
    // The error_code overload does not throw, so a path that cannot be examined counts as absent.
    if (!std::filesystem::exists(builds_.application, error)) return std::nullopt;
    std::vector<std::string> hashes;
    // The order matters: hashes are later picked by position, 0 for the application, 1 for the
    // helper, 2 for the guardian. One failed hash returns at once, so past the loop there are
    // exactly three.
    for (const auto& executable : {builds_.application, builds_.helper, builds_.guardian}) {
        const auto hash = PrivilegedPeerRequirementFactory::verifiedCodeDirectoryHash(
            builds_.codeIdentity, executable, PrivilegedServiceSigningIdentity::teamIdentifier);
        if (!hash) return std::nullopt;
        hashes.push_back(hexEncoded(*hash));
    }
    // Both builds are optional in a receipt and are dereferenced for the artifacts below.
    if (!receipt.helperBuild || !receipt.guardianBuild) return std::nullopt;

    std::string sessionDigest;
    try {
        sessionDigest = HardwareQualificationCampaignPolicy::sessionSHA256(*session);
    } catch (const std::exception&) {
        return std::nullopt;
    }

    // Only the first probe of each kind counts: a later one cannot make up for it.
    const auto probe = std::find_if(receipt.backendProbes.begin(), receipt.backendProbes.end(),
                                    [](const auto& p) { return p.backend == HardwareSensorBackend::powermetrics; });
    // With powermetrics probes listed as unavailable, then qualified, the search stops at the
    // first, this is false and the check becomes notRun. Having no such probe gives the same
    // result.
    const bool powermetricsHolds = probe != receipt.backendProbes.end() && probe->state == HardwareSensorProbeState::qualified;
    const auto display = std::find_if(receipt.capabilities.begin(), receipt.capabilities.end(),
                                      [](const auto& c) { return c.capability == HardwareCapability::displayBrightness; });
    const bool displayHolds = display != receipt.capabilities.end() && display->rollback == HardwareRollbackRequirement::verified;
    // Decides between notRun and notApplicable for the fan emergency check; neither case reports
    // it as passed.
    const bool hasResearchProfile = FanRecoveryResearchCatalog::profile(receipt.machineModelIdentifier).has_value();

    const auto& restart = evidence_.helperRestartProof.value();
    const auto& crash = evidence_.guardianCrashProof.value();
    const auto& sleepWake = evidence_.sleepWakeProof.value();
    std::optional<std::string> restartEvidence, crashEvidence, sleepWakeEvidence;
    // The campaign is dated by its newest evidence, not by the clock. With a session updated at
    // 100, a restart observed at 130 and a crash at 120, the date goes from 100 to 130 and stays
    // at 130.
    Date generatedAt = session->lastUpdatedAt;
    if (restart) {
        restartEvidence = evidenceDigest([&] { return HardwareServiceRestartProofPolicy::digest(*restart); });
        generatedAt = std::max(generatedAt, restart->after.observedAt);
    }
    if (crash) {
        // Unlike the other two digests, this one also takes the session's id and the approved
        // authorities, so the crash proof is checked against this very session.
        crashEvidence = evidenceDigest([&] {
            return HardwareGuardianCrashProofPolicy::digest(*crash, session->id,
                                                            HardwareGuardianCrashAuthorityCatalog::builtIn());
        });
        generatedAt = std::max(generatedAt, crash->after.observedAt);
    }
    if (sleepWake) {
        sleepWakeEvidence = evidenceDigest([&] { return HardwareSleepWakeProofPolicy::digest(*sleepWake); });
        generatedAt = std::max(generatedAt, sleepWake->after.observedAt);
    }

    using Role = HardwareQualificationArtifactRole;
    HardwareQualificationCampaign campaign;
    campaign.schemaVersion = HardwareQualificationCampaignPolicy::schemaVersion;
    campaign.campaignID = session->id;
    campaign.generatedAt = generatedAt;
    campaign.machineModelIdentifier = receipt.machineModelIdentifier;
    campaign.operatingSystemBuild = *operatingSystemBuild;
    campaign.qualificationSessionSHA256 = sessionDigest;
    campaign.artifacts = {{Role::application, receipt.applicationBuild, hashes[0]},
                          {Role::helper, *receipt.helperBuild, hashes[1]},
                          {Role::guardian, *receipt.guardianBuild, hashes[2]}};
    // The first two checks pass on the session digest alone, since a session that is not qualified
    // has already been turned away at the top.
    campaign.results = {
        result(Check::signedSuiteTrust, sessionDigest),
        result(Check::repeatedSensorTopology, sessionDigest),
        result(Check::powermetricsRepeatability, powermetricsHolds ? std::optional(sessionDigest) : std::nullopt),
        result(Check::displayBrightnessRollback, displayHolds ? std::optional(sessionDigest) : std::nullopt),
        result(Check::helperRestart, restartEvidence),
        result(Check::guardianCrashRecovery, crashEvidence),
        result(Check::systemSleepWake, sleepWakeEvidence),
        {Check::fanEmergencyRecovery, hasResearchProfile ? Outcome::notRun : Outcome::notApplicable, std::nullopt},
    };
    // The finished record is checked against the session it came from, and a refusal is reported
    // as no campaign rather than as an exception.
    try {
        HardwareQualificationCampaignPolicy::validate(campaign, *session);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return campaign;
}

// The session is tested here as well because the encoder needs it next to the draft; all other
// conditions are left to campaign().
std::optional<std::string> HardwareQualificationCampaignDraft::campaignJSON() const {
    const auto& session = evidence_.qualificationSession.value();
    if (!session) return std::nullopt;
    const auto draft = campaign();
    if (!draft) return std::nullopt;
    return evidenceDocumentText([&] { return HardwareQualificationCampaignPolicy::encode(*draft, *session); });
}

}  // namespace zolvat
