/*
 * Assembles a support package from the user's consent, summary and evidence, and renders it as
 * JSON. All checks run before the package is built, so a caller gets either a complete package or
 * an exception. Decoding bypasses these checks, so a package that was read back may break the
 * limits and the ordering that makePackage establishes.
 */
#include "core/support/SupportPackage.hpp"

#include <algorithm>
#include <set>

#include "base/RecordCoding.hpp"
#include "base/Unicode.hpp"

namespace zolvat {

namespace {

const auto kPackageFields = recordFields<SupportPackage>(
    field("schemaVersion", &SupportPackage::schemaVersion), field("id", &SupportPackage::id),
    field("generatedAt", &SupportPackage::generatedAt), field("consentedAt", &SupportPackage::consentedAt),
    field("privacyNoticeVersion", &SupportPackage::privacyNoticeVersion),
    field("issueArea", &SupportPackage::issueArea), field("userSummary", &SupportPackage::userSummary),
    field("evidence", &SupportPackage::evidence));

[[noreturn]] void failSupportPackage(SupportPackageError::Case kind) { throw SupportPackageError(kind); }

}  // namespace

SupportPackage SupportPackagePolicy::makePackage(UUID id, Date generatedAt, Date consentedAt,
                                                 std::int64_t privacyNoticeVersion, SupportIssueArea issueArea,
                                                 std::optional<std::string> userSummary,
                                                 std::vector<SupportEvidence> evidence) {
    std::optional<std::string> summary;
    if (userSummary) {
        auto trimmed = Unicode::trimmingWhitespacesAndNewlines(*userSummary);
        // The length is measured after trimming, so 2000 characters followed by a newline still
        // pass.
        if (Unicode::characterCount(trimmed) > static_cast<std::size_t>(maximumSummaryCharacters)) {
            failSupportPackage(SupportPackageError::Case::summaryTooLong);
        }
        // A summary of nothing but whitespace becomes absent rather than an empty string.
        if (!trimmed.empty()) summary = std::move(trimmed);
    }
    if (evidence.empty()) failSupportPackage(SupportPackageError::Case::noEvidence);

    // Decoded items are trusted, so their counts may be anything: an overflowing sum is too large.
    std::int64_t total = 0;
    for (const auto& item : evidence) {
        if (__builtin_add_overflow(total, item.byteCount, &total)) failSupportPackage(SupportPackageError::Case::packageTooLarge);
    }
    // The limit is inclusive: three items of 262,144 bytes add up to exactly 786,432 and pass, and
    // one more byte fails.
    if (total > maximumPackageBytes) failSupportPackage(SupportPackageError::Case::packageTooLarge);

    std::set<SupportEvidenceKind> kinds;
    for (const auto& item : evidence) {
        // The second member returned by insert is false when the kind was already in the set.
        if (!kinds.insert(item.kind).second) failSupportPackage(SupportPackageError::Case::duplicateEvidence);
    }
    // Sorting by text makes the result independent of the caller's order. It differs from the enum
    // order: hardwareQualificationAttempt comes before recentAppEvents.
    std::stable_sort(evidence.begin(), evidence.end(),
                     [](const auto& a, const auto& b) { return toString(a.kind) < toString(b.kind); });

    return SupportPackage{1,         id, generatedAt, consentedAt, privacyNoticeVersion, issueArea, std::move(summary),
                          std::move(evidence)};
}

std::string SupportPackage::encodedJSON() const {
    // Sorted keys give the output a fixed key order whatever the order of the field table.
    JSONEncoder encoder{{.dateStrategy = DateCodingStrategy::iso8601},
                        {.sortedKeys = true, .prettyPrinted = true, .escapeSlashes = false}};
    return encoder.encode(*this);
}

// A stored package is taken as written: only the JSON types are checked.
void Coding<SupportPackage>::encode(Encoder& encoder, const SupportPackage& value) {
    kPackageFields.encode(encoder, value);
}
SupportPackage Coding<SupportPackage>::decode(const Decoder& decoder) { return kPackageFields.decode(decoder); }

}  // namespace zolvat
