/*
 * Builds a piece of support evidence from JSON text and codes it as a keyed record. Creation
 * checks the size, then the syntax, and derives the byte count and digest from the same text it
 * keeps. Decoding recomputes neither, so those two fields are only known to match the text for
 * items that came from make.
 */
#include "core/support/SupportEvidence.hpp"

#include "base/Crypto.hpp"
#include "base/JSONValue.hpp"
#include "base/RecordCoding.hpp"
#include "core/records/TextChecks.hpp"
#include "core/support/SupportPackage.hpp"

namespace zolvat {

namespace {

constexpr std::array<std::string_view, 4> kSupportEvidenceKindNames{
    "appEnvironment", "recentAppEvents", "secureSuiteDiagnostic", "hardwareQualificationAttempt",
};

// Parses only to learn the top-level type and discards the result; a bare string or number such as
// 42 is refused along with malformed text.
bool isObjectOrArrayDocument(const std::string& text) {
    try {
        auto value = parseJSON(text);
        return value.isObject() || value.isArray();
    } catch (const JSONError&) {
        return false;
    }
}

const auto kSupportEvidenceFields = recordFields<SupportEvidence>(
    field("kind", &SupportEvidence::kind), field("byteCount", &SupportEvidence::byteCount),
    field("sha256", &SupportEvidence::sha256), field("json", &SupportEvidence::json));

}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(SupportEvidenceKind, kSupportEvidenceKindNames)

SupportEvidence SupportEvidence::make(SupportEvidenceKind kind, std::string json) {
    // Comes before parsing, so the parser never receives text above the limit.
    if (json.empty() || json.size() > static_cast<std::size_t>(SupportPackagePolicy::maximumEvidenceBytes)) {
        throw SupportPackageError(SupportPackageError::Case::invalidEvidenceSize);
    }
    if (!isObjectOrArrayDocument(json)) throw SupportPackageError(SupportPackageError::Case::invalidEvidenceJSON);
    auto byteCount = static_cast<std::int64_t>(json.size());
    // Has to be computed before json is moved into the result below.
    auto digest = hexEncodedDigest(Crypto::sha256(std::string_view(json)));
    return SupportEvidence{kind, byteCount, std::move(digest), std::move(json)};
}

ZOLVAT_DEFINE_RAW_TEXT_CODING(SupportEvidenceKind)

// Stored evidence is taken as it was written: only the JSON types are checked.
void Coding<SupportEvidence>::encode(Encoder& encoder, const SupportEvidence& value) {
    kSupportEvidenceFields.encode(encoder, value);
}
SupportEvidence Coding<SupportEvidence>::decode(const Decoder& decoder) { return kSupportEvidenceFields.decode(decoder); }

}  // namespace zolvat
