#include "core/support/SupportEvidence.hpp"

#include "base/Crypto.hpp"
#include "base/JSONValue.hpp"
#include "base/RecordCoding.hpp"
#include "core/records/SharedHelpers.hpp"
#include "core/support/SupportPackage.hpp"

namespace zolvat {

namespace {

constexpr RawValueName<SupportEvidenceKind> kKindNames[] = {
    {SupportEvidenceKind::appEnvironment, "appEnvironment"},
    {SupportEvidenceKind::recentAppEvents, "recentAppEvents"},
    {SupportEvidenceKind::secureSuiteDiagnostic, "secureSuiteDiagnostic"},
    {SupportEvidenceKind::hardwareQualificationAttempt, "hardwareQualificationAttempt"},
};

constexpr RawValueName<SupportPackageError::Case> kErrorNames[] = {
    {SupportPackageError::Case::invalidEvidenceSize, "invalidEvidenceSize"},
    {SupportPackageError::Case::invalidEvidenceJSON, "invalidEvidenceJSON"},
    {SupportPackageError::Case::summaryTooLong, "summaryTooLong"},
    {SupportPackageError::Case::noEvidence, "noEvidence"},
    {SupportPackageError::Case::packageTooLarge, "packageTooLarge"},
    {SupportPackageError::Case::duplicateEvidence, "duplicateEvidence"},
};

bool isObjectOrArrayDocument(const std::string& text) {
    try {
        auto value = parseJSON(text);
        return value.isObject() || value.isArray();
    } catch (const JSONError&) {
        return false;
    }
}

const auto kEvidenceFields = recordFields<SupportEvidence>(
    field("kind", &SupportEvidence::kind), field("byteCount", &SupportEvidence::byteCount),
    field("sha256", &SupportEvidence::sha256), field("json", &SupportEvidence::json));

}  // namespace

std::string_view toString(SupportEvidenceKind kind) { return rawValueText(kKindNames, kind); }
template <>
std::optional<SupportEvidenceKind> fromString<SupportEvidenceKind>(std::string_view text) {
    return rawValueFrom(kKindNames, text);
}

SupportPackageError::SupportPackageError(Case kind)
    : Error("SupportPackageError." + std::string(rawValueText(kErrorNames, kind))), kind_(kind) {}

SupportEvidence SupportEvidence::make(SupportEvidenceKind kind, std::string json) {
    if (json.empty() || json.size() > static_cast<std::size_t>(SupportPackagePolicy::maximumEvidenceBytes)) {
        throw SupportPackageError(SupportPackageError::Case::invalidEvidenceSize);
    }
    if (!isObjectOrArrayDocument(json)) throw SupportPackageError(SupportPackageError::Case::invalidEvidenceJSON);
    auto byteCount = static_cast<std::int64_t>(json.size());
    auto digest = hexEncodedDigest(Crypto::sha256(std::string_view(json)));
    return SupportEvidence{kind, byteCount, std::move(digest), std::move(json)};
}

ZOLVAT_DEFINE_RAW_VALUE_CODING(SupportEvidenceKind)

// Stored evidence is taken as it was written: only the JSON types are checked.
void Coding<SupportEvidence>::encode(Encoder& encoder, const SupportEvidence& value) {
    kEvidenceFields.encode(encoder, value);
}
SupportEvidence Coding<SupportEvidence>::decode(const Decoder& decoder) { return kEvidenceFields.decode(decoder); }

}  // namespace zolvat
