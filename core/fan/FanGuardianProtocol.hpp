#pragma once

// Constants and vocabulary of the fan guardian protocol, version 5, between the hardware helper
// (its only client) and the fan guardian.

#include <cstdint>
#include <string_view>

#include "base/CaseError.hpp"
#include "base/Coding.hpp"
#include "base/EnumText.hpp"
#include "core/fan/FanRecoveryJournal.hpp"

namespace zolvat {

namespace FanGuardianProtocol {
inline constexpr std::int64_t version = 5;
// How far before the receiver's clock a stamp may lie.
inline constexpr double maximumMessageAge = 5.0;
// How far after the receiver's clock a stamp may lie, and how far before its request a reply's.
inline constexpr double maximumClockSkew = 2.0;
}  // namespace FanGuardianProtocol

// How far the guardian's read-only qualification of the fans has come.
enum class FanGuardianRecoveryReadState {
    notProbed,
    unsupportedModel,
    smcUnavailable,
    candidateMismatch,
    identityUnavailable,
    identityChanged,
    candidateReadQualified,
};
ZOLVAT_DECLARE_ENUM_TEXT(FanGuardianRecoveryReadState)
ZOLVAT_DECLARE_CODING(FanGuardianRecoveryReadState)

// What the guardian's journal store holds.
enum class FanGuardianJournalState {
    absent,
    prepared,
    boostActive,
    restorationPending,
    restoredVerified,
    unsafeLocked,
    invalid,
    storeUnavailable,
};
ZOLVAT_DECLARE_ENUM_TEXT(FanGuardianJournalState)
ZOLVAT_DECLARE_CODING(FanGuardianJournalState)

// The state of a store holding a valid journal in this phase.
FanGuardianJournalState journalState(FanRecoveryJournalPhase phase);

enum class FanGuardianRejectionCode {
    incompatibleProtocolVersion,
    requestFromFuture,
    requestExpired,
    replayedRequest,
    replayWindowSaturated,
    recoveryBackendUnavailable,
    recoveryShapeUnavailable,
    invalidRequest,
};
ZOLVAT_DECLARE_ENUM_TEXT(FanGuardianRejectionCode)
ZOLVAT_DECLARE_CODING(FanGuardianRejectionCode)

// A refused request or reply; it carries no message text of its own beyond the case name.
class FanGuardianValidationError : public CaseError<FanGuardianValidationError> {
public:
    ZOLVAT_ERROR_CASES(incompatibleProtocolVersion, requestFromFuture, requestExpired, responseMismatch,
                       responseFromFuture, responseExpired, unexpectedResponse, invalidHealth, invalidBuild,
                       invalidServiceInstance, invalidRecoveryShape)
    using CaseError::CaseError;
};

}  // namespace zolvat
