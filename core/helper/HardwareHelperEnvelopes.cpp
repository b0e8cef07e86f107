/*
 * Ties each envelope type to one table of named fields, and the encode and decode functions of
 * that type both hand their work to it. Because a single table serves both directions, a field
 * added or renamed there changes what is written and what is read together. No version, time or
 * identifier is judged on the way through, so a decoded envelope has merely been parsed.
 */
#include "core/helper/HardwareHelperEnvelopes.hpp"

#include "base/RecordCoding.hpp"

namespace zolvat {

namespace {

// The quoted names are independent of the member names: renaming a member leaves the encoded form
// alone, while changing a string breaks exchange with a peer that uses the old one.
const auto kHelperRequestEnvelopeFields = recordFields<HardwareHelperRequestEnvelope>(
    field("requestID", &HardwareHelperRequestEnvelope::requestID),
    field("protocolVersion", &HardwareHelperRequestEnvelope::protocolVersion),
    field("sentAt", &HardwareHelperRequestEnvelope::sentAt), field("request", &HardwareHelperRequestEnvelope::request));

const auto kHelperResponseEnvelopeFields = recordFields<HardwareHelperResponseEnvelope>(
    field("requestID", &HardwareHelperResponseEnvelope::requestID),
    field("protocolVersion", &HardwareHelperResponseEnvelope::protocolVersion),
    field("sentAt", &HardwareHelperResponseEnvelope::sentAt),
    field("response", &HardwareHelperResponseEnvelope::response));

}  // namespace

void Coding<HardwareHelperRequestEnvelope>::encode(Encoder& encoder, const HardwareHelperRequestEnvelope& value) {
    kHelperRequestEnvelopeFields.encode(encoder, value);
}
HardwareHelperRequestEnvelope Coding<HardwareHelperRequestEnvelope>::decode(const Decoder& decoder) {
    return kHelperRequestEnvelopeFields.decode(decoder);
}

void Coding<HardwareHelperResponseEnvelope>::encode(Encoder& encoder, const HardwareHelperResponseEnvelope& value) {
    kHelperResponseEnvelopeFields.encode(encoder, value);
}
HardwareHelperResponseEnvelope Coding<HardwareHelperResponseEnvelope>::decode(const Decoder& decoder) {
    return kHelperResponseEnvelopeFields.decode(decoder);
}

}  // namespace zolvat
