/*
 * Builds, checks and encodes a table of what is known about five hardware capabilities of one
 * computer model, with the evidence behind each entry. A matrix comes either from supplied rows
 * through make, which is also the way in for decoded JSON, or from the catalogues through
 * currentResearchAssessment. Both paths end in validated, which checks the identifiers, the set of
 * capabilities, each row's internal consistency and the two trust verdicts before it sorts the
 * rows. A failed check throws, so no partly valid matrix is returned.
 */
#include "core/sensors/HardwareModelCapabilityMatrix.hpp"

#include <algorithm>
#include <array>
#include <set>

#include "base/RecordCoding.hpp"
#include "core/fan/FanRecoveryAuthorityCatalog.hpp"
#include "core/fan/FanRecoveryResearchCatalog.hpp"
#include "core/fan/FanTextChecks.hpp"
#include "core/helper/PrivilegedServiceReleaseIdentity.hpp"
#include "core/records/TextChecks.hpp"
#include "core/sensors/ReadOnlyHardwareLaboratoryCatalog.hpp"
#include "core/sensors/SMCReadOnlyCatalog.hpp"

namespace zolvat {

namespace {

constexpr std::array<std::string_view, 6> kAdmissionNames{
    "unavailable",          "researchCandidate",    "liveProbeRequired",
    "exactModelReadAllowlisted", "repeatedReadObserved", "productionControlAuthority",
};
constexpr std::array<std::string_view, 6> kEvidenceSourceNames{
    "applePublicAPI",           "applePowermetrics",          "statsPinnedResearch",
    "fanRecoveryPinnedResearch", "reviewedReadOnlyLaboratory", "signedPhysicalCampaign",
};
constexpr std::array<std::string_view, 8> kGateNames{
    "exactTypedTemperatureReads",      "completeFanEnvelope",       "signedInstalledHelperRoundTrip",
    "signedPrivilegedPowerCampaign",   "perDisplayWriteReadbackRollback", "signedRecoveryFaultMatrix",
    "liveSafetyPolicyEvaluation",      "noRecoveryCandidate",
};

using ModelAdmission = HardwareModelAdmissionState;
using EvidenceSource = HardwareModelEvidenceSource;
using Gate = HardwareModelReleaseGate;
using MatrixRow = HardwareModelCapabilityEvidence;
using Matrix = HardwareModelCapabilityMatrix;
using MatrixError = HardwareModelCapabilityMatrixError;

[[noreturn]] void failMatrix(MatrixError::Case kind) { throw MatrixError(kind); }

// The length must match exactly: callers ask for 40 characters for a source revision and 64 for a
// SHA-256 digest.
bool isLowercaseHex(const std::string& text, std::size_t length) {
    return text.size() == length && !containsNonLowercaseHexCharacter(text);
}

bool isValidModel(std::string_view model) {
    return !model.empty() && model.size() <= 32 && !containsDisallowedStrictModelCharacter(model);
}

bool isValidBuild(std::string_view build) {
    return !build.empty() && build.size() <= 32 && !containsNonIdentifierCharacter(build);
}

// The row table: what each evidence source may claim.
bool isConsistentRow(const MatrixRow& row) {
    // Optional fields are checked for shape first, whatever the source. A channel count must lie
    // in 1 to 64, so "no channels" is expressed by leaving the count out, not by 0.
    if (row.sourceRevision && !isLowercaseHex(*row.sourceRevision, 40)) return false;
    if (row.expectedChannelCount && (*row.expectedChannelCount < 1 || *row.expectedChannelCount > 64)) return false;
    if (row.campaignSHA256 && !isLowercaseHex(*row.campaignSHA256, 64)) return false;

    // An absent revision never matches, so this also demands that the field is present.
    auto revisionIs = [&](std::string_view expected) { return row.sourceRevision && *row.sourceRevision == expected; };
    bool noRevision = !row.sourceRevision;
    bool count = row.expectedChannelCount.has_value();
    bool digest = row.campaignSHA256.has_value();
    using C = HardwareCapability;
    // Each source accepts exact combinations only. Fields that do not belong to a source must be
    // absent, so a stray digest or count makes the row inconsistent instead of being ignored. Rows
    // built in currentResearchAssessment must follow the same table, so the two have to change
    // together.
    switch (row.evidenceSource) {
        case EvidenceSource::applePublicAPI:
            return row.capability == C::displayBrightness && row.admission == ModelAdmission::liveProbeRequired &&
                   noRevision && !count && !digest && row.releaseGate == Gate::perDisplayWriteReadbackRollback;
        case EvidenceSource::applePowermetrics:
            return row.capability == C::privilegedPowerSamples && row.admission == ModelAdmission::liveProbeRequired &&
                   noRevision && !count && !digest && row.releaseGate == Gate::signedPrivilegedPowerCampaign;
        case EvidenceSource::statsPinnedResearch:
            if (!revisionIs(Matrix::statsSourceRevision) || digest) return false;
            if (row.capability == C::numericTemperatures) {
                // The count decides between the two accepted forms: allowlisted reads must say how
                // many channels, and an unavailable row must not.
                bool unavailable = row.admission == ModelAdmission::unavailable && !count;
                bool allowlisted = row.admission == ModelAdmission::exactModelReadAllowlisted && count;
                return (unavailable || allowlisted) && row.releaseGate == Gate::exactTypedTemperatureReads;
            }
            // Fan telemetry from this source carries no count, even when a live probe is called
            // for.
            return row.capability == C::fanTelemetry &&
                   (row.admission == ModelAdmission::unavailable || row.admission == ModelAdmission::liveProbeRequired) &&
                   !count && row.releaseGate == Gate::completeFanEnvelope;
        case EvidenceSource::fanRecoveryPinnedResearch:
            if (row.capability != C::fanPolicy || digest) return false;
            // With no candidate there is no revision to cite, unlike the temperature and fan
            // telemetry rows above, which name theirs even when unavailable.
            if (row.admission == ModelAdmission::unavailable) {
                return noRevision && !count && row.releaseGate == Gate::noRecoveryCandidate;
            }
            return row.admission == ModelAdmission::researchCandidate && revisionIs(FanRecoveryResearchCatalog::sourceRevision) &&
                   count && row.releaseGate == Gate::signedRecoveryFaultMatrix;
        case EvidenceSource::reviewedReadOnlyLaboratory:
            return (row.capability == C::numericTemperatures || row.capability == C::fanTelemetry) &&
                   row.admission == ModelAdmission::repeatedReadObserved && noRevision && count && digest &&
                   row.releaseGate == Gate::signedInstalledHelperRoundTrip;
        // The only source that may carry productionControlAuthority, and only for fanPolicy.
        case EvidenceSource::signedPhysicalCampaign:
            return row.capability == C::fanPolicy && row.admission == ModelAdmission::productionControlAuthority &&
                   noRevision && count && !digest && row.releaseGate == Gate::liveSafetyPolicyEvaluation;
    }
    // Reached only by a source value outside the enumerators.
    return false;
}

// Evidence is looked up by model, system build and helper build together. Without a system build
// there can be no match, so the result is empty.
std::optional<ReadOnlyHardwareLaboratoryEvidence> laboratoryEvidence(std::string_view model,
                                                                    const std::optional<std::string>& build) {
    if (!build) return std::nullopt;
    return ReadOnlyHardwareLaboratoryCatalog::production().evidence(model, *build,
                                                                    PrivilegedServiceReleaseIdentity::helperBuild);
}

// Rows without an authority claim pass. A claim is not taken at its word: the built-in catalogue
// must hold an authority for this model, system build and guardian build, with the same fan count.
// Looking at the first claim is enough, because validated accepts such a claim on a fanPolicy row
// only and refuses a repeated capability.
bool controlAuthorityTrusted(std::string_view model, const std::optional<std::string>& build,
                             const std::vector<MatrixRow>& rows) {
    auto claim = std::find_if(rows.begin(), rows.end(),
                              [](const MatrixRow& row) { return row.admission == ModelAdmission::productionControlAuthority; });
    if (claim == rows.end()) return true;
    if (claim->capability != HardwareCapability::fanPolicy || !build) return false;
    auto authority = FanRecoveryAuthorityCatalog::builtIn().authority(model, *build,
                                                                      PrivilegedServiceReleaseIdentity::guardianBuild);
    return authority && claim->expectedChannelCount == authority->fanCount;
}

// Works in both directions. Without catalogue evidence no row may cite the laboratory; with
// evidence both laboratory rows are required, so leaving them out is refused as well.
bool laboratoryEvidenceTrusted(std::string_view model, const std::optional<std::string>& build,
                               const std::vector<MatrixRow>& rows) {
    std::vector<const MatrixRow*> laboratoryRows;
    for (const auto& row : rows) {
        if (row.evidenceSource == EvidenceSource::reviewedReadOnlyLaboratory) laboratoryRows.push_back(&row);
    }
    auto evidence = laboratoryEvidence(model, build);
    if (!evidence) return laboratoryRows.empty();
    // Two rows for the same capability would pass this count, but validated rejects the duplicate.
    if (laboratoryRows.size() != 2) return false;
    for (const MatrixRow* row : laboratoryRows) {
        // The digest ties the row to the very evidence found in the catalogue, and the channel
        // counts below must agree with it too.
        if (row->admission != ModelAdmission::repeatedReadObserved || row->campaignSHA256 != evidence->summarySHA256) {
            return false;
        }
        bool temperatures = row->capability == HardwareCapability::numericTemperatures &&
                            row->expectedChannelCount == evidence->temperatureChannelCount();
        bool fans = row->capability == HardwareCapability::fanTelemetry && row->expectedChannelCount == evidence->fanCount;
        if (!temperatures && !fans) return false;
    }
    return true;
}

// The order of the checks decides which error the caller sees: model, build, capability set, row
// consistency, control authority, laboratory evidence. The two trust flags are worked out by the
// caller, since make and currentResearchAssessment establish them differently.
Matrix validated(Date generatedAt, std::string model, std::optional<std::string> build, std::vector<MatrixRow> rows,
                 bool controlTrusted, bool laboratoryTrusted) {
    if (!isValidModel(model)) failMatrix(MatrixError::Case::invalidModelIdentifier);
    if (build && !isValidBuild(*build)) failMatrix(MatrixError::Case::invalidOperatingSystemBuild);
    std::set<HardwareCapability> capabilities;
    for (const auto& row : rows) capabilities.insert(row.capability);
    // Both sizes are needed. Five rows with one capability repeated give a set of four, and six
    // rows covering five capabilities give a row count of six; either is refused.
    if (rows.size() != 5 || capabilities.size() != 5) failMatrix(MatrixError::Case::incompleteCapabilitySet);
    for (const auto& row : rows) {
        if (!isConsistentRow(row)) failMatrix(MatrixError::Case::contradictoryEvidence);
    }
    bool claimsAuthority = std::any_of(rows.begin(), rows.end(), [](const MatrixRow& row) {
        return row.admission == ModelAdmission::productionControlAuthority;
    });
    // A false flag matters only when a row claims authority. currentResearchAssessment passes
    // false simply because no authority was found, and its matrix is still accepted.
    if (!controlTrusted && claimsAuthority) failMatrix(MatrixError::Case::untrustedControlAuthority);
    if (!laboratoryTrusted) failMatrix(MatrixError::Case::untrustedLaboratoryEvidence);
    // Sorting by capability name makes the row order independent of how the rows were supplied.
    std::sort(rows.begin(), rows.end(),
              [](const MatrixRow& a, const MatrixRow& b) { return toString(a.capability) < toString(b.capability); });
    return Matrix{Matrix::currentSchemaVersion, generatedAt, std::move(model), std::move(build), std::move(rows)};
}

// One field list serves both encoding and decoding of a row, so the two cannot drift apart in
// their keys.
const auto kRowFields = recordFields<MatrixRow>(
    field("capability", &MatrixRow::capability), field("admission", &MatrixRow::admission),
    field("evidenceSource", &MatrixRow::evidenceSource), field("sourceRevision", &MatrixRow::sourceRevision),
    field("expectedChannelCount", &MatrixRow::expectedChannelCount), field("campaignSHA256", &MatrixRow::campaignSHA256),
    field("releaseGate", &MatrixRow::releaseGate));

}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(HardwareModelAdmissionState, kAdmissionNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(HardwareModelAdmissionState)
ZOLVAT_DEFINE_ENUM_TEXT(HardwareModelEvidenceSource, kEvidenceSourceNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(HardwareModelEvidenceSource)
ZOLVAT_DEFINE_ENUM_TEXT(HardwareModelReleaseGate, kGateNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(HardwareModelReleaseGate)

Matrix Matrix::make(Date generatedAt, std::string modelIdentifier, std::optional<std::string> operatingSystemBuild,
                    std::vector<MatrixRow> rows) {
    // Both verdicts must be taken before the return statement, which moves the model, build and
    // rows away. They therefore run on a model and build that have not been validated yet.
    bool controlTrusted = controlAuthorityTrusted(modelIdentifier, operatingSystemBuild, rows);
    bool laboratoryTrusted = laboratoryEvidenceTrusted(modelIdentifier, operatingSystemBuild, rows);
    return validated(generatedAt, std::move(modelIdentifier), std::move(operatingSystemBuild), std::move(rows),
                     controlTrusted, laboratoryTrusted);
}

// Derives the five rows from the catalogues, taking the strongest evidence found for each
// capability. Control authority comes from the catalogue and guardian build passed in, whereas
// make consults the built-in catalogue with a fixed guardian build.
Matrix Matrix::currentResearchAssessment(std::string_view modelIdentifier, std::optional<std::string> operatingSystemBuild,
                                         std::string_view guardianBuild,
                                         const FanRecoveryAuthorityCatalog& authorityCatalog, Date generatedAt) {
    auto temperatureCount = static_cast<std::int64_t>(SMCReadOnlyCatalog::temperatureCandidates(modelIdentifier).size());
    bool fanCandidate = SMCReadOnlyCatalog::isFanTelemetryCandidate(modelIdentifier);
    auto research = FanRecoveryResearchCatalog::profile(modelIdentifier);
    std::optional<FanRecoveryProfileAuthority> authority;
    // Authority is bound to a system build, so without one the fan policy row can be a research
    // candidate at most.
    if (operatingSystemBuild) authority = authorityCatalog.authority(modelIdentifier, *operatingSystemBuild, guardianBuild);
    auto laboratory = laboratoryEvidence(modelIdentifier, operatingSystemBuild);
    const std::string stats(statsSourceRevision);

    using C = HardwareCapability;
    std::vector<MatrixRow> rows;
    // Laboratory evidence replaces the temperature and fan telemetry rows as a pair, which is what
    // laboratoryEvidenceTrusted expects when such a matrix is decoded.
    if (laboratory) {
        rows.push_back({C::numericTemperatures, ModelAdmission::repeatedReadObserved, EvidenceSource::reviewedReadOnlyLaboratory,
                        std::nullopt, laboratory->temperatureChannelCount(), laboratory->summarySHA256,
                        Gate::signedInstalledHelperRoundTrip});
        rows.push_back({C::fanTelemetry, ModelAdmission::repeatedReadObserved, EvidenceSource::reviewedReadOnlyLaboratory,
                        std::nullopt, laboratory->fanCount, laboratory->summarySHA256,
                        Gate::signedInstalledHelperRoundTrip});
    } else {
        if (temperatureCount > 0) {
            rows.push_back({C::numericTemperatures, ModelAdmission::exactModelReadAllowlisted, EvidenceSource::statsPinnedResearch,
                            stats, temperatureCount, std::nullopt, Gate::exactTypedTemperatureReads});
        } else {
            // The revision is still given, because isConsistentRow requires it for this source.
            // The count is left out, as 0 would fall outside the permitted range.
            rows.push_back({C::numericTemperatures, ModelAdmission::unavailable, EvidenceSource::statsPinnedResearch, stats,
                            std::nullopt, std::nullopt, Gate::exactTypedTemperatureReads});
        }
        rows.push_back({C::fanTelemetry, fanCandidate ? ModelAdmission::liveProbeRequired : ModelAdmission::unavailable,
                        EvidenceSource::statsPinnedResearch, stats, std::nullopt, std::nullopt, Gate::completeFanEnvelope});
    }
    // An authority outranks a research profile, so a model that has both is reported with the
    // authority alone.
    if (authority) {
        rows.push_back({C::fanPolicy, ModelAdmission::productionControlAuthority, EvidenceSource::signedPhysicalCampaign, std::nullopt,
                        authority->fanCount, std::nullopt, Gate::liveSafetyPolicyEvaluation});
    } else if (research) {
        rows.push_back({C::fanPolicy, ModelAdmission::researchCandidate, EvidenceSource::fanRecoveryPinnedResearch,
                        research->sourceRevision, research->fanCount, std::nullopt, Gate::signedRecoveryFaultMatrix});
    } else {
        rows.push_back({C::fanPolicy, ModelAdmission::unavailable, EvidenceSource::fanRecoveryPinnedResearch, std::nullopt,
                        std::nullopt, std::nullopt, Gate::noRecoveryCandidate});
    }
    // This row and the next are the same for every model and build: both capabilities need a live
    // probe.
    rows.push_back({C::privilegedPowerSamples, ModelAdmission::liveProbeRequired, EvidenceSource::applePowermetrics, std::nullopt,
                    std::nullopt, std::nullopt, Gate::signedPrivilegedPowerCampaign});
    rows.push_back({C::displayBrightness, ModelAdmission::liveProbeRequired, EvidenceSource::applePublicAPI, std::nullopt,
                    std::nullopt, std::nullopt, Gate::perDisplayWriteReadbackRollback});
    // The laboratory flag can be true outright because the rows were built from the same lookup
    // that make would compare them with. The control flag follows the authority found above.
    return validated(generatedAt, std::string(modelIdentifier), std::move(operatingSystemBuild), std::move(rows),
                     authority.has_value(), true);
}

std::string Matrix::jsonData() const {
    // Sorted keys and sorted rows keep the text stable for equal matrices, so outputs can be
    // compared directly.
    JSONEncoder encoder{{.dateStrategy = DateCodingStrategy::iso8601},
                        {.sortedKeys = true, .prettyPrinted = true, .escapeSlashes = false}};
    return encoder.encode(*this);
}

void Coding<MatrixRow>::encode(Encoder& encoder, const MatrixRow& value) { kRowFields.encode(encoder, value); }
MatrixRow Coding<MatrixRow>::decode(const Decoder& decoder) { return kRowFields.decode(decoder); }

void Coding<Matrix>::encode(Encoder& encoder, const Matrix& value) {
    encoder.encode("schemaVersion", value.schemaVersion);
    encoder.encode("generatedAt", value.generatedAt);
    encoder.encode("modelIdentifier", value.modelIdentifier);
    encoder.encodeIfPresent("operatingSystemBuild", value.operatingSystemBuild);
    encoder.encode("rows", value.rows);
}

// Decoded rows go through make, so JSON gets the same checks as rows supplied in code. An
// authority claim is accepted only if the built-in catalogue backs it, whichever catalogue the
// matrix was first assessed with, and laboratory rows must match the current evidence.
Matrix Coding<Matrix>::decode(const Decoder& decoder) {
    // The version is tested before other fields are read, so a different schema is reported as
    // such and not as a missing or malformed field.
    if (decoder.decode<std::int64_t>("schemaVersion") != Matrix::currentSchemaVersion) {
        throw DecodingError(DecodingError::Case::dataCorrupted, decoder.pathAppending(CodingKey::key("schemaVersion")),
                            "Unsupported hardware-model matrix schema");
    }
    auto generatedAt = decoder.decode<Date>("generatedAt");
    auto model = decoder.decode<std::string>("modelIdentifier");
    auto rows = decoder.decode<std::vector<MatrixRow>>("rows");
    return Matrix::make(generatedAt, std::move(model), decoder.decodeIfPresent<std::string>("operatingSystemBuild"),
                        std::move(rows));
}

}  // namespace zolvat
