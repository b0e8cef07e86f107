#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/Bytes.hpp"
#include "base/Error.hpp"
#include "core/fan/FanRecoveryJournalValidator.hpp"

namespace zolvat {

class FanRecoveryJournalCodecError : public Error {
public:
    enum class Case { validation, empty, oversized, malformed, unexpectedFields };

    explicit FanRecoveryJournalCodecError(Case kind);
    static FanRecoveryJournalCodecError validation(FanRecoveryJournalValidationError error);

    Case kind() const { return kind_; }
    // Present for `validation` only.
    std::optional<FanRecoveryJournalValidationError> validationError() const { return validationError_; }

    bool operator==(const FanRecoveryJournalCodecError& other) const {
        return kind_ == other.kind_ && validationError_ == other.validationError_;
    }

private:
    FanRecoveryJournalCodecError(Case kind, std::optional<FanRecoveryJournalValidationError> validationError);

    Case kind_;
    std::optional<FanRecoveryJournalValidationError> validationError_;
};

std::string_view toString(FanRecoveryJournalCodecError::Case kind);

namespace FanRecoveryJournalCodec {

inline constexpr std::size_t maximumEncodedBytes = 16384;
inline constexpr double maximumLeaseDuration = 900;
inline constexpr double allowedClockSkew = 2;

// Compact JSON, keys sorted at every level, dates as milliseconds since 1970. Deterministic, so
// the store can compare journals by their encodings. Validates first; throws
// FanRecoveryJournalCodecError.
Bytes encode(const FanRecoveryJournal& journal, Date now);

// Accepts any key order and white space; checks the key sets, the value types and then the rules
// of the validator. Throws FanRecoveryJournalCodecError.
FanRecoveryJournal decode(const Bytes& data, Date now);

}  // namespace FanRecoveryJournalCodec

}  // namespace zolvat
