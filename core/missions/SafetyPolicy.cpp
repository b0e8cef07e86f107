/*
 * Maps the two policy fields to their keys in one table that serves both encoding and decoding, so
 * the names written and the names read cannot drift apart.
 */
#include "core/missions/SafetyPolicy.hpp"

#include "base/RecordCoding.hpp"

namespace zolvat {

namespace {
const auto kSafetyPolicyFields = recordFields<SafetyPolicy>(field("minimumBatteryPercent", &SafetyPolicy::minimumBatteryPercent),
                                                      field("leaseRequired", &SafetyPolicy::leaseRequired));
}  // namespace

void Coding<SafetyPolicy>::encode(Encoder& encoder, const SafetyPolicy& value) { kSafetyPolicyFields.encode(encoder, value); }
SafetyPolicy Coding<SafetyPolicy>::decode(const Decoder& decoder) { return kSafetyPolicyFields.decode(decoder); }

}  // namespace zolvat
