#pragma once

// What the system knows, for one Mac model and macOS build, about each hardware capability: how far
// it is admitted, what that rests on, and the proof still owed before release. A statement of
// evidence only: nothing grants or withholds a capability because of it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/CaseError.hpp"
#include "base/Coding.hpp"
#include "base/Date.hpp"
#include "base/EnumText.hpp"
#include "core/helper/HardwareHelperCapabilities.hpp"

namespace zolvat {

class FanRecoveryAuthorityCatalog;

enum class HardwareModelAdmissionState {
    unavailable,
    researchCandidate,
    liveProbeRequired,
    exactModelReadAllowlisted,
    repeatedReadObserved,
    productionControlAuthority,
};
ZOLVAT_DECLARE_ENUM_TEXT(HardwareModelAdmissionState)
ZOLVAT_DECLARE_CODING(HardwareModelAdmissionState)

enum class HardwareModelEvidenceSource {
    applePublicAPI,
    applePowermetrics,
    statsPinnedResearch,
    fanRecoveryPinnedResearch,
    reviewedReadOnlyLaboratory,
    signedPhysicalCampaign,
};
ZOLVAT_DECLARE_ENUM_TEXT(HardwareModelEvidenceSource)
ZOLVAT_DECLARE_CODING(HardwareModelEvidenceSource)

enum class HardwareModelReleaseGate {
    exactTypedTemperatureReads,
    completeFanEnvelope,
    signedInstalledHelperRoundTrip,
    signedPrivilegedPowerCampaign,
    perDisplayWriteReadbackRollback,
    signedRecoveryFaultMatrix,
    liveSafetyPolicyEvaluation,
    noRecoveryCandidate,
};
ZOLVAT_DECLARE_ENUM_TEXT(HardwareModelReleaseGate)
ZOLVAT_DECLARE_CODING(HardwareModelReleaseGate)

// One row; built without checks, judged by the matrix.
struct HardwareModelCapabilityEvidence {
    HardwareCapability capability = HardwareCapability::numericTemperatures;
    HardwareModelAdmissionState admission = HardwareModelAdmissionState::unavailable;
    HardwareModelEvidenceSource evidenceSource = HardwareModelEvidenceSource::applePublicAPI;
    std::optional<std::string> sourceRevision;
    std::optional<std::int64_t> expectedChannelCount;
    std::optional<std::string> campaignSHA256;
    HardwareModelReleaseGate releaseGate = HardwareModelReleaseGate::exactTypedTemperatureReads;

    bool operator==(const HardwareModelCapabilityEvidence&) const = default;
};
ZOLVAT_DECLARE_CODING(HardwareModelCapabilityEvidence)

class HardwareModelCapabilityMatrixError : public CaseError<HardwareModelCapabilityMatrixError> {
public:
    ZOLVAT_ERROR_CASES(
        invalidModelIdentifier,
        invalidOperatingSystemBuild,
        incompleteCapabilitySet,
        contradictoryEvidence,
        untrustedControlAuthority,
        untrustedLaboratoryEvidence)
    // One text for every case: the case is for the caller, not for the user.
    explicit HardwareModelCapabilityMatrixError(Case kind) : CaseError(kind, "hardware model capability matrix refused") {}
};

struct HardwareModelCapabilityMatrix {
    static constexpr std::int64_t currentSchemaVersion = 2;
    // The revision of the outside research behind every statsPinnedResearch row.
    static constexpr std::string_view statsSourceRevision = "8d3f1a6c2e9b7d4051f6a3c8e2d9b7a4c1f0e6d3";

    std::int64_t schemaVersion = currentSchemaVersion;
    Date generatedAt;
    std::string modelIdentifier;
    std::optional<std::string> operatingSystemBuild;
    // One per capability, sorted by the capability's text.
    std::vector<HardwareModelCapabilityEvidence> rows;

    // The validating constructor for rows from elsewhere; both trust decisions come from the
    // built-in catalogs. Throws HardwareModelCapabilityMatrixError.
    static HardwareModelCapabilityMatrix make(Date generatedAt, std::string modelIdentifier,
                                              std::optional<std::string> operatingSystemBuild,
                                              std::vector<HardwareModelCapabilityEvidence> rows);

    // The matrix for the running Mac from the built-in catalogs and the given authorities.
    static HardwareModelCapabilityMatrix currentResearchAssessment(std::string_view modelIdentifier,
                                                                   std::optional<std::string> operatingSystemBuild,
                                                                   std::string_view guardianBuild,
                                                                   const FanRecoveryAuthorityCatalog& authorityCatalog,
                                                                   Date generatedAt);

    // Pretty, sorted keys, ISO-8601 dates, "/" not escaped.
    std::string jsonData() const;

    bool operator==(const HardwareModelCapabilityMatrix&) const = default;
};

// Reading runs the validating constructor again.
ZOLVAT_DECLARE_CODING(HardwareModelCapabilityMatrix)

}  // namespace zolvat
