#include "core/helper/HardwareHelperEnvelopes.hpp"

#include "base/RecordCoding.hpp"

namespace zolvat {

namespace {

const auto kRequestEnvelopeFields = recordFields<HardwareHelperRequestEnvelope>(
    field("requestID", &HardwareHelperRequestEnvelope::requestID),
    field("protocolVersion", &HardwareHelperRequestEnvelope::protocolVersion),
    field("sentAt", &HardwareHelperRequestEnvelope::sentAt), field("request", &HardwareHelperRequestEnvelope::request));

const auto kResponseEnvelopeFields = recordFields<HardwareHelperResponseEnvelope>(
    field("requestID", &HardwareHelperResponseEnvelope::requestID),
    field("protocolVersion", &HardwareHelperResponseEnvelope::protocolVersion),
    field("sentAt", &HardwareHelperResponseEnvelope::sentAt),
    field("response", &HardwareHelperResponseEnvelope::response));

}  // namespace

void Coding<HardwareHelperRequestEnvelope>::encode(Encoder& encoder, const HardwareHelperRequestEnvelope& value) {
    kRequestEnvelopeFields.encode(encoder, value);
}
HardwareHelperRequestEnvelope Coding<HardwareHelperRequestEnvelope>::decode(const Decoder& decoder) {
    return kRequestEnvelopeFields.decode(decoder);
}

void Coding<HardwareHelperResponseEnvelope>::encode(Encoder& encoder, const HardwareHelperResponseEnvelope& value) {
    kResponseEnvelopeFields.encode(encoder, value);
}
HardwareHelperResponseEnvelope Coding<HardwareHelperResponseEnvelope>::decode(const Decoder& decoder) {
    return kResponseEnvelopeFields.decode(decoder);
}

}  // namespace zolvat
