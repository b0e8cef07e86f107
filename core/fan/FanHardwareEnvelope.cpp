/*
 * Converts the fan hardware record and its fans to and from their coded form through two field
 * tables, passing values on unjudged, so a minimum above the maximum survives a round trip.
 */
#include "core/fan/FanHardwareEnvelope.hpp"

#include "base/RecordCoding.hpp"

namespace zolvat {

namespace {

// The keys belong to the coded format and must stay stable even if a member is renamed.
const auto kFanFields = recordFields<FanHardwareEnvelope::Fan>(
    field("index", &FanHardwareEnvelope::Fan::index), field("minimumRPM", &FanHardwareEnvelope::Fan::minimumRPM),
    field("maximumRPM", &FanHardwareEnvelope::Fan::maximumRPM),
    field("currentRPM", &FanHardwareEnvelope::Fan::currentRPM));

// The list of fans relies on the coding of a single fan defined below.
const auto kFanEnvelopeFields = recordFields<FanHardwareEnvelope>(
    field("modelIdentifier", &FanHardwareEnvelope::modelIdentifier), field("fans", &FanHardwareEnvelope::fans));

}  // namespace

void Coding<FanHardwareEnvelope::Fan>::encode(Encoder& encoder, const FanHardwareEnvelope::Fan& value) {
    kFanFields.encode(encoder, value);
}
FanHardwareEnvelope::Fan Coding<FanHardwareEnvelope::Fan>::decode(const Decoder& decoder) {
    return kFanFields.decode(decoder);
}

void Coding<FanHardwareEnvelope>::encode(Encoder& encoder, const FanHardwareEnvelope& value) {
    kFanEnvelopeFields.encode(encoder, value);
}
FanHardwareEnvelope Coding<FanHardwareEnvelope>::decode(const Decoder& decoder) {
    return kFanEnvelopeFields.decode(decoder);
}

}  // namespace zolvat
