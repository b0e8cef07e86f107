#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/CaseError.hpp"
#include "base/Coding.hpp"
#include "base/EnumText.hpp"

namespace zolvat {

enum class SupportEvidenceKind { appEnvironment, recentAppEvents, secureSuiteDiagnostic, hardwareQualificationAttempt };

ZOLVAT_DECLARE_ENUM_TEXT(SupportEvidenceKind)

// Why a piece of evidence or a support package was refused.
class SupportPackageError : public CaseError<SupportPackageError> {
public:
    ZOLVAT_ERROR_CASES(
        invalidEvidenceSize,
        invalidEvidenceJSON,
        summaryTooLong,
        noEvidence,
        packageTooLarge,
        duplicateEvidence)
    static constexpr std::string_view textPrefix = "SupportPackageError.";
    using CaseError::CaseError;
};

// One small JSON document handed to support, with its size and digest.
struct SupportEvidence {
    SupportEvidenceKind kind = SupportEvidenceKind::appEnvironment;
    std::int64_t byteCount = 0;  // UTF-8 bytes of `json`
    std::string sha256;          // lower-case hexadecimal
    std::string json;            // kept exactly as given, not re-serialised

    // Throws invalidEvidenceSize (empty or above 262,144 bytes), then invalidEvidenceJSON unless
    // the text is valid JSON whose top level is an object or an array.
    static SupportEvidence make(SupportEvidenceKind kind, std::string json);

    bool operator==(const SupportEvidence&) const = default;
};

ZOLVAT_DECLARE_CODING(SupportEvidenceKind)
ZOLVAT_DECLARE_CODING(SupportEvidence)

}  // namespace zolvat
