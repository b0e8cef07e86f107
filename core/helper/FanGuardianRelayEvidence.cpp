/*
 * Gives the two relay records and their state enums a coded form. Each record has one field table
 * that both its encode and its decode go through, so a field added to a table is written and read
 * alike.
 */
#include "core/helper/FanGuardianRelayEvidence.hpp"

#include "base/RecordCoding.hpp"

namespace zolvat {

namespace {

// Both state enums share these texts, which follow their declaration order; a case added to one
// enum would need a table of its own.
constexpr std::array<std::string_view, 2> kRelayStateNames{"unavailable", "verified"};

const auto kRelayFields = recordFields<FanGuardianRelayEvidence>(
    field("state", &FanGuardianRelayEvidence::state), field("observedAt", &FanGuardianRelayEvidence::observedAt),
    field("health", &FanGuardianRelayEvidence::health));

const auto kShapeRelayFields = recordFields<FanGuardianRecoveryShapeRelayEvidence>(
    field("state", &FanGuardianRecoveryShapeRelayEvidence::state),
    field("observedAt", &FanGuardianRecoveryShapeRelayEvidence::observedAt),
    field("evidence", &FanGuardianRecoveryShapeRelayEvidence::evidence));

}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(FanGuardianRelayState, kRelayStateNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(FanGuardianRelayState)
ZOLVAT_DEFINE_ENUM_TEXT(FanGuardianRecoveryShapeRelayState, kRelayStateNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(FanGuardianRecoveryShapeRelayState)

void Coding<FanGuardianRelayEvidence>::encode(Encoder& encoder, const FanGuardianRelayEvidence& value) {
    kRelayFields.encode(encoder, value);
}
// No check ties state to health here: the two are separate fields, and the protocol validator
// judges whether they agree.
FanGuardianRelayEvidence Coding<FanGuardianRelayEvidence>::decode(const Decoder& decoder) {
    return kRelayFields.decode(decoder);
}

void Coding<FanGuardianRecoveryShapeRelayEvidence>::encode(Encoder& encoder,
                                                          const FanGuardianRecoveryShapeRelayEvidence& value) {
    kShapeRelayFields.encode(encoder, value);
}
FanGuardianRecoveryShapeRelayEvidence Coding<FanGuardianRecoveryShapeRelayEvidence>::decode(const Decoder& decoder) {
    return kShapeRelayFields.decode(decoder);
}

}  // namespace zolvat
