#include "core/missions/SafetyPolicy.hpp"

#include "base/RecordCoding.hpp"

namespace zolvat {

namespace {
const auto kPolicyFields = recordFields<SafetyPolicy>(field("minimumBatteryPercent", &SafetyPolicy::minimumBatteryPercent),
                                                      field("leaseRequired", &SafetyPolicy::leaseRequired));
}  // namespace

void Coding<SafetyPolicy>::encode(Encoder& encoder, const SafetyPolicy& value) { kPolicyFields.encode(encoder, value); }
SafetyPolicy Coding<SafetyPolicy>::decode(const Decoder& decoder) { return kPolicyFields.decode(decoder); }

}  // namespace zolvat
