#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/Duration.hpp"
#include "base/EnumText.hpp"
#include "core/fan/FanRecoveryJournal.hpp"

namespace zolvat {

// Listed in the order the validator tests them; the first broken rule is the answer.
enum class FanRecoveryJournalValidationError {
    unsupportedSchema,
    invalidBootIdentifier,
    invalidModelIdentifier,
    invalidDigest,
    invalidHelperBuild,
    invalidGuardianBuild,
    invalidOperatingSystemBuild,
    invalidAuthorityCampaign,
    invalidFanSet,
    invalidLease,
    invalidTimeline,
    invalidRestorationEvidence,
};

ZOLVAT_DECLARE_ENUM_TEXT(FanRecoveryJournalValidationError)

namespace FanRecoveryJournalValidator {

// The most restoration attempts a valid journal can record.
inline constexpr std::int64_t maximumRestorationAttempts = 3;

// A policy's maximum of restoration attempts, capped at what a journal can record: a larger one
// would have a retry write a journal the store refuses, so the fans would be neither restored
// nor locked.
constexpr std::int64_t restorationAttemptLimit(std::int64_t policyMaximum) {
    return policyMaximum < maximumRestorationAttempts ? policyMaximum : maximumRestorationAttempts;
}

// The first rule the journal breaks, or nullopt. An expired lease is still well-formed: what
// follows from the expiry is the guardian engine's decision.
std::optional<FanRecoveryJournalValidationError> validate(const FanRecoveryJournal& journal, Date now,
                                                          Seconds maximumLeaseDuration, Seconds allowedClockSkew);

// Exactly 0, 1, ..., n-1 in this order, with n from 1 to 8: the only fan sets fan control knows.
bool isValidFanIndexList(const std::vector<std::int64_t>& indices);

// 1 to `maximumBytes` bytes, each an ASCII letter or digit or one of the bytes of `extraCharacters`.
bool isValidIdentifier(std::string_view text, std::size_t maximumBytes, std::string_view extraCharacters);

}  // namespace FanRecoveryJournalValidator

}  // namespace zolvat
