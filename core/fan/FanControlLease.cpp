/*
 * Gives the lifecycle value, the lease, the fan target and the boost request their encoded form.
 * Each record has one table that pairs a key with a member, and encode and decode both go through
 * that table, so the two directions cannot drift apart.
 */
#include "core/fan/FanControlLease.hpp"

#include "base/RecordCoding.hpp"

namespace zolvat {

namespace {

// Listed in the order in which FanControlLifecycle declares its values. The array carries no other
// link between text and value, so a new or moved enumerator must be matched here.
constexpr std::array<std::string_view, 4> kLifecycleNames{"normal", "sleepOrWake", "helperTermination",
                                                          "systemShutdown"};

const auto kFanLeaseFields = recordFields<FanControlLease>(field("id", &FanControlLease::id),
                                                        field("issuedAt", &FanControlLease::issuedAt),
                                                        field("expiresAt", &FanControlLease::expiresAt));

const auto kTargetFields = recordFields<FanBoostTarget>(field("fanIndex", &FanBoostTarget::fanIndex),
                                                        field("targetRPM", &FanBoostTarget::targetRPM));

// Both members are records with a Coding of their own, so changing the lease or target table also
// changes the encoded request.
const auto kBoostRequestFields = recordFields<FanBoostRequest>(field("lease", &FanBoostRequest::lease),
                                                          field("targets", &FanBoostRequest::targets));

}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(FanControlLifecycle, kLifecycleNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(FanControlLifecycle)

void Coding<FanControlLease>::encode(Encoder& encoder, const FanControlLease& value) {
    kFanLeaseFields.encode(encoder, value);
}
FanControlLease Coding<FanControlLease>::decode(const Decoder& decoder) { return kFanLeaseFields.decode(decoder); }

void Coding<FanBoostTarget>::encode(Encoder& encoder, const FanBoostTarget& value) {
    kTargetFields.encode(encoder, value);
}
FanBoostTarget Coding<FanBoostTarget>::decode(const Decoder& decoder) { return kTargetFields.decode(decoder); }

void Coding<FanBoostRequest>::encode(Encoder& encoder, const FanBoostRequest& value) {
    kBoostRequestFields.encode(encoder, value);
}
FanBoostRequest Coding<FanBoostRequest>::decode(const Decoder& decoder) { return kBoostRequestFields.decode(decoder); }

}  // namespace zolvat
