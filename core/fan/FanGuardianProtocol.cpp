/*
 * Supplies the texts of the protocol's three enums and translates a recovery journal phase into
 * the journal state the guardian reports. The name arrays feed the macros below, which define the
 * text conversion and coding of the enums.
 */
#include "core/fan/FanGuardianProtocol.hpp"

namespace zolvat {

namespace {

// The names follow the enum's declaration order, as do the two arrays below. A new case needs its
// name at the matching position.
constexpr std::array<std::string_view, 7> kReadStateNames{
    "notProbed",           "unsupportedModel", "smcUnavailable",         "candidateMismatch",
    "identityUnavailable", "identityChanged",  "candidateReadQualified",
};

constexpr std::array<std::string_view, 8> kJournalStateNames{
    "absent",           "prepared",     "boostActive", "restorationPending",
    "restoredVerified", "unsafeLocked", "invalid",     "storeUnavailable",
};

constexpr std::array<std::string_view, 8> kGuardianRejectionNames{
    "incompatibleProtocolVersion", "requestFromFuture",          "requestExpired",           "replayedRequest",
    "replayWindowSaturated",       "recoveryBackendUnavailable", "recoveryShapeUnavailable", "invalidRequest",
};


}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(FanGuardianRecoveryReadState, kReadStateNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(FanGuardianRecoveryReadState)
ZOLVAT_DEFINE_ENUM_TEXT(FanGuardianJournalState, kJournalStateNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(FanGuardianJournalState)
ZOLVAT_DEFINE_ENUM_TEXT(FanGuardianRejectionCode, kGuardianRejectionNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(FanGuardianRejectionCode)

FanGuardianJournalState journalState(FanRecoveryJournalPhase phase) {
    // The results absent and storeUnavailable do not occur here, because a phase exists only where
    // a journal was read.
    switch (phase) {
        case FanRecoveryJournalPhase::prepared: return FanGuardianJournalState::prepared;
        case FanRecoveryJournalPhase::boostActive: return FanGuardianJournalState::boostActive;
        case FanRecoveryJournalPhase::restorationPending: return FanGuardianJournalState::restorationPending;
        case FanRecoveryJournalPhase::restoredVerified: return FanGuardianJournalState::restoredVerified;
        case FanRecoveryJournalPhase::unsafeLocked: return FanGuardianJournalState::unsafeLocked;
    }
    // Reached for a value outside the named phases, such as one cast from an integer.
    return FanGuardianJournalState::invalid;
}

}  // namespace zolvat
