#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/Coding.hpp"
#include "base/Date.hpp"
#include "base/UUID.hpp"
#include "core/support/SupportEvidence.hpp"
#include "core/support/SupportTriagePolicy.hpp"

namespace zolvat {

// The one document a user hands to support: consent, the issue area, an optional description and
// a few bounded pieces of evidence.
struct SupportPackage {
    std::int64_t schemaVersion = 1;
    UUID id;
    Date generatedAt;
    Date consentedAt;
    std::int64_t privacyNoticeVersion = 1;
    SupportIssueArea issueArea = SupportIssueArea::other;
    std::optional<std::string> userSummary;  // trimmed, 1 to 2000 characters when present
    std::vector<SupportEvidence> evidence;   // kinds unique, sorted by raw text

    // Pretty-printed with sorted keys, ISO-8601 dates in whole seconds, "/" not escaped.
    std::string encodedJSON() const;

    bool operator==(const SupportPackage&) const = default;
};

namespace SupportPackagePolicy {

inline constexpr std::int64_t maximumSummaryCharacters = 2000;
inline constexpr std::int64_t maximumEvidenceBytes = 262'144;
inline constexpr std::int64_t maximumPackageBytes = 786'432;

// Throws SupportPackageError: summaryTooLong, noEvidence, packageTooLarge or duplicateEvidence,
// checked in that order. The evidence items are trusted as given.
SupportPackage makePackage(UUID id, Date generatedAt, Date consentedAt, std::int64_t privacyNoticeVersion,
                           SupportIssueArea issueArea, std::optional<std::string> userSummary,
                           std::vector<SupportEvidence> evidence);

}  // namespace SupportPackagePolicy

ZOLVAT_DECLARE_CODING(SupportPackage)

}  // namespace zolvat
