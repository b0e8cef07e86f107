#pragma once

// Five read-only shape discovery reports of one machine, taken 15 to 45 seconds apart over at
// least a minute with the same identity and fan shape and never a manual fan, sealed by the
// SHA-256 of their JSON form. Decoding and encoding rebuild the campaign from its reports and
// refuse any campaign that differs, so a campaign can never claim more than its reports show.

#include <cstdint>
#include <string>
#include <vector>

#include "base/CaseError.hpp"
#include "base/Coding.hpp"
#include "core/fan/FanRecoveryShapeDiscoveryReport.hpp"

namespace zolvat {

struct FanRecoveryShapeCampaign {
    std::int64_t schemaVersion = 1;
    Date generatedAt;
    std::int64_t requiredPassCount = 5;
    std::vector<FanRecoveryShapeDiscoveryReport> reports;
    std::string reportsSHA256;
    bool repeatedShapeConsistent = true;
    bool writesPerformed = false;
    bool canAuthorizeControl = false;

    bool operator==(const FanRecoveryShapeCampaign&) const = default;
};
ZOLVAT_DECLARE_CODING(FanRecoveryShapeCampaign)

class FanRecoveryShapeCampaignError : public CaseError<FanRecoveryShapeCampaignError> {
public:
    ZOLVAT_ERROR_CASES(
        invalidPassCount,
        invalidReport,
        cadenceViolation,
        identityChanged,
        shapeChanged,
        manualModeObserved,
        digestFailure)
    static constexpr std::string_view textPrefix = "Fan recovery shape campaign refused: ";
    using CaseError::CaseError;
};

namespace FanRecoveryShapeCampaignBuilder {

inline constexpr std::int64_t requiredPassCount = 5;
inline constexpr double minimumSpacing = 15;
inline constexpr double maximumSpacing = 45;
inline constexpr double minimumSpan = 60;

// Throws FanRecoveryShapeCampaignError.
FanRecoveryShapeCampaign build(const std::vector<FanRecoveryShapeDiscoveryReport>& reports);

// SHA-256 of the reports as one compact JSON array: sorted keys, ISO-8601 dates, "/" unescaped.
std::string reportsDigest(const std::vector<FanRecoveryShapeDiscoveryReport>& reports);

}  // namespace FanRecoveryShapeCampaignBuilder

namespace FanRecoveryShapeCampaignEncoder {

// Pretty printed with sorted keys, ISO-8601 dates and "/" unescaped; throws the builder's error,
// or `invalidReport` for a campaign its own reports do not reproduce.
std::string encode(const FanRecoveryShapeCampaign& campaign);

}  // namespace FanRecoveryShapeCampaignEncoder

}  // namespace zolvat
