#pragma once

// Five probe reports of one Mac, macOS build and helper build, taken at a steady pace over at
// least a minute, whose evidence did not change from pass to pass. Like its reports, a campaign
// proves no signed exchange and authorises no control.

#include <cstdint>
#include <string>
#include <vector>

#include "base/CaseError.hpp"
#include "base/Coding.hpp"
#include "base/Date.hpp"
#include "core/sensors/ReadOnlyHardwareProbeReport.hpp"

namespace zolvat {

struct ReadOnlyHardwareProbeCampaign {
    static constexpr std::int64_t currentSchemaVersion = 1;

    std::int64_t schemaVersion = currentSchemaVersion;
    Date generatedAt;
    std::int64_t requiredPassCount = 0;
    std::vector<ReadOnlyHardwareProbeReport> reports;
    bool repeatedEvidenceConsistent = false;
    bool signedInstalledRoundTrip = false;
    bool canAuthorizeControl = false;

    bool operator==(const ReadOnlyHardwareProbeCampaign&) const = default;
};

class ReadOnlyHardwareProbeCampaignError : public CaseError<ReadOnlyHardwareProbeCampaignError> {
public:
    ZOLVAT_ERROR_CASES(invalidPassCount, invalidReport, cadenceViolation, identityChanged, evidenceChanged)
    using CaseError::CaseError;
};

namespace ReadOnlyHardwareProbeCampaignBuilder {

inline constexpr std::int64_t requiredPassCount = 5;
inline constexpr double minimumPassSpacing = 15.0;
inline constexpr double maximumPassSpacing = 45.0;
inline constexpr double minimumCampaignDuration = 60.0;

// The reports in the order given; throws ReadOnlyHardwareProbeCampaignError for the first broken
// rule: count, each report, the whole span, then each neighbouring pair's spacing, identity and
// evidence.
ReadOnlyHardwareProbeCampaign make(const std::vector<ReadOnlyHardwareProbeReport>& reports);

}  // namespace ReadOnlyHardwareProbeCampaignBuilder

namespace ReadOnlyHardwareProbeCampaignEncoder {

std::string encode(const ReadOnlyHardwareProbeCampaign& campaign);

}  // namespace ReadOnlyHardwareProbeCampaignEncoder

// Every key required, unknown keys ignored, no rule applied.
ZOLVAT_DECLARE_CODING(ReadOnlyHardwareProbeCampaign)

}  // namespace zolvat
