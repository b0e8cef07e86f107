#pragma once

// The fixed table of reviewed laboratory evidence: for one Mac model, macOS build and hardware
// helper build, how a repeated read-only probe campaign went. Every entry carries the digest of
// its own canonical summary and is admitted only when all of its rules hold.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/CaseError.hpp"
#include "base/Coding.hpp"
#include "base/Date.hpp"
#include "core/helper/HardwareSensorSnapshot.hpp"

namespace zolvat {

// Contains a ",", starts with "Mac" before it, has something after it, 5 to 32 bytes of A-Z,
// a-z, 0-9 and "," only. Shared by the laboratory catalog and the probe reports.
bool isValidMacModelIdentifier(std::string_view identifier);

struct ReadOnlyHardwareLaboratoryEvidence {
    std::string modelIdentifier;
    std::string operatingSystemBuild;
    std::string helperBuild;
    Date campaignStartedAt;
    Date campaignEndedAt;
    std::int64_t passCount = 0;
    std::int64_t campaignDurationSeconds = 0;
    std::int64_t cpuTemperatureChannelCount = 0;
    std::int64_t gpuTemperatureChannelCount = 0;
    std::int64_t fanCount = 0;
    std::int64_t cpuPowerSampleCount = 0;
    std::int64_t gpuPowerSampleCount = 0;
    std::int64_t anePowerSampleCount = 0;
    std::int64_t socPowerSampleCount = 0;
    HardwareSensorProbeState appleSMCState = HardwareSensorProbeState::unavailable;
    HardwareSensorProbeState powermetricsState = HardwareSensorProbeState::unavailable;
    std::string summarySHA256;

    // Evidence of this many passes spanning at least this long is what a campaign proves.
    static constexpr std::int64_t requiredPassCount = 5;
    static constexpr std::int64_t minimumCampaignDurationSeconds = 60;

    std::int64_t temperatureChannelCount() const { return cpuTemperatureChannelCount + gpuTemperatureChannelCount; }

    // The "|"-joined canonical text; none when a campaign time is not a whole number of seconds
    // since 1970 strictly inside the signed 64-bit range.
    std::optional<std::string> canonicalSummaryPayload() const;
    // Lowercase hexadecimal SHA-256 of that text.
    std::optional<std::string> canonicalSummarySHA256() const;

    bool operator==(const ReadOnlyHardwareLaboratoryEvidence&) const = default;
};

class ReadOnlyHardwareLaboratoryCatalogError : public CaseError<ReadOnlyHardwareLaboratoryCatalogError> {
public:
    ZOLVAT_ERROR_CASES(invalidEvidence, duplicateIdentity)
    using CaseError::CaseError;
};

class ReadOnlyHardwareLaboratoryCatalog {
public:
    // Every entry valid, then no two sharing model, macOS build and helper build; throws
    // ReadOnlyHardwareLaboratoryCatalogError otherwise. The list is kept as given.
    explicit ReadOnlyHardwareLaboratoryCatalog(std::vector<ReadOnlyHardwareLaboratoryEvidence> entries);

    // The built-in catalog, built once on first use.
    static const ReadOnlyHardwareLaboratoryCatalog& production();

    const std::vector<ReadOnlyHardwareLaboratoryEvidence>& entries() const { return entries_; }

    // The first entry matching all three texts exactly.
    std::optional<ReadOnlyHardwareLaboratoryEvidence> evidence(std::string_view modelIdentifier,
                                                               std::string_view operatingSystemBuild,
                                                               std::string_view helperBuild) const;

    bool operator==(const ReadOnlyHardwareLaboratoryCatalog&) const = default;

private:
    std::vector<ReadOnlyHardwareLaboratoryEvidence> entries_;
};

// Every key required, unknown keys ignored, no rule applied: entries are judged by the catalog.
ZOLVAT_DECLARE_CODING(ReadOnlyHardwareLaboratoryEvidence)

}  // namespace zolvat
