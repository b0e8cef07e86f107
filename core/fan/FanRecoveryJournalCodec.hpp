#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/Bytes.hpp"
#include "base/CaseError.hpp"
#include "base/Duration.hpp"
#include "core/fan/FanRecoveryJournalValidator.hpp"

namespace zolvat {

class FanRecoveryJournalCodecError : public CaseError<FanRecoveryJournalCodecError> {
public:
    ZOLVAT_ERROR_CASES(validation, empty, oversized, malformed, unexpectedFields)
    static constexpr std::string_view textPrefix = "Fan recovery journal refused: ";

    using CaseError::CaseError;
    static FanRecoveryJournalCodecError validation(FanRecoveryJournalValidationError error);

    // Present for `validation` only.
    std::optional<FanRecoveryJournalValidationError> validationError() const { return validationError_; }

    bool operator==(const FanRecoveryJournalCodecError&) const = default;

private:
    FanRecoveryJournalCodecError(Case kind, std::optional<FanRecoveryJournalValidationError> validationError);

    std::optional<FanRecoveryJournalValidationError> validationError_;
};

namespace FanRecoveryJournalCodec {

inline constexpr std::size_t maximumEncodedBytes = 16384;
inline constexpr Seconds maximumLeaseDuration{900};
inline constexpr Seconds allowedClockSkew{2};

// Compact JSON, keys sorted at every level, dates as milliseconds since 1970. Deterministic, so
// the store can compare journals by their encodings. Validates first; throws
// FanRecoveryJournalCodecError.
Bytes encode(const FanRecoveryJournal& journal, Date now);

// Accepts any key order and white space; checks the key sets, the value types and then the rules
// of the validator. Throws FanRecoveryJournalCodecError.
FanRecoveryJournal decode(const Bytes& data, Date now);

}  // namespace FanRecoveryJournalCodec

}  // namespace zolvat
