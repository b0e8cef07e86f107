#include "core/fan/FanGuardianEnvelopes.hpp"

#include "base/RecordCoding.hpp"

namespace zolvat {

namespace {

const auto kRequestEnvelopeFields = recordFields<FanGuardianRequestEnvelope>(
    field("requestID", &FanGuardianRequestEnvelope::requestID),
    field("protocolVersion", &FanGuardianRequestEnvelope::protocolVersion),
    field("sentAt", &FanGuardianRequestEnvelope::sentAt), field("request", &FanGuardianRequestEnvelope::request));

const auto kResponseEnvelopeFields = recordFields<FanGuardianResponseEnvelope>(
    field("requestID", &FanGuardianResponseEnvelope::requestID),
    field("protocolVersion", &FanGuardianResponseEnvelope::protocolVersion),
    field("sentAt", &FanGuardianResponseEnvelope::sentAt), field("response", &FanGuardianResponseEnvelope::response));

const auto kHealthFields = recordFields<FanGuardianHealth>(
    field("protocolVersion", &FanGuardianHealth::protocolVersion), field("build", &FanGuardianHealth::build),
    field("instanceID", &FanGuardianHealth::instanceID),
    field("recoveryBackendReady", &FanGuardianHealth::recoveryBackendReady),
    field("recoveryReadState", &FanGuardianHealth::recoveryReadState),
    field("journalState", &FanGuardianHealth::journalState));

const auto kShapeEvidenceFields = recordFields<FanGuardianRecoveryShapeEvidence>(
    field("guardianBuild", &FanGuardianRecoveryShapeEvidence::guardianBuild),
    field("guardianInstanceID", &FanGuardianRecoveryShapeEvidence::guardianInstanceID),
    field("report", &FanGuardianRecoveryShapeEvidence::report));

// One key per case; the payload object goes under it.
template <class T>
void encodeCase(Encoder& encoder, std::string_view caseName, std::string_view payloadKey, const T* payload) {
    CodingPath path = encoder.codingPath();
    path.push_back(CodingKey::key(caseName));
    Encoder nested(encoder.options(), std::move(path));
    nested.object();
    if (payload != nullptr) nested.encode(payloadKey, *payload);
    encoder.object();
    encoder.setMember(caseName, nested.take());
}

// The single case key's value must be an object; returns a decoder over it.
Decoder caseDecoder(const Decoder& decoder, const std::string& caseName) {
    Decoder nested(*decoder.object().find(caseName), decoder.options(), decoder.pathAppending(CodingKey::key(caseName)));
    nested.object();
    return nested;
}

}  // namespace

void Coding<FanGuardianRequest>::encode(Encoder& encoder, const FanGuardianRequest& request) {
    const std::string_view none;
    std::visit(
        [&](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, FanGuardianRequest::Health>) {
                encodeCase<int>(encoder, "health", none, nullptr);
            } else if constexpr (std::is_same_v<T, FanGuardianRequest::RecoveryShape>) {
                encodeCase<int>(encoder, "recoveryShape", none, nullptr);
            } else if constexpr (std::is_same_v<T, FanGuardianRequest::ControllerHeartbeat>) {
                encodeCase(encoder, "controllerHeartbeat", "_0", &value.heartbeat);
            } else {
                encodeCase(encoder, "emergencyRestore", "journalID", &value.journalID);
            }
        },
        request.value);
}

FanGuardianRequest Coding<FanGuardianRequest>::decode(const Decoder& decoder) {
    std::string caseName = decodeCaseKey(decoder, {"health", "recoveryShape", "controllerHeartbeat", "emergencyRestore"});
    Decoder payload = caseDecoder(decoder, caseName);
    if (caseName == "health") return FanGuardianRequest::health();
    if (caseName == "recoveryShape") return FanGuardianRequest::recoveryShape();
    if (caseName == "controllerHeartbeat") {
        return FanGuardianRequest::controllerHeartbeat(payload.decode<AuthenticatedFanControllerHeartbeat>("_0"));
    }
    return FanGuardianRequest::emergencyRestore(payload.decode<UUID>("journalID"));
}

void Coding<FanGuardianResponse>::encode(Encoder& encoder, const FanGuardianResponse& response) {
    std::visit(
        [&](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, FanGuardianResponse::Health>) {
                encodeCase(encoder, "health", "_0", &value.health);
            } else if constexpr (std::is_same_v<T, FanGuardianResponse::RecoveryShape>) {
                encodeCase(encoder, "recoveryShape", "_0", &value.evidence);
            } else {
                encodeCase(encoder, "rejected", "_0", &value.code);
            }
        },
        response.value);
}

FanGuardianResponse Coding<FanGuardianResponse>::decode(const Decoder& decoder) {
    std::string caseName = decodeCaseKey(decoder, {"health", "recoveryShape", "rejected"});
    Decoder payload = caseDecoder(decoder, caseName);
    if (caseName == "health") return FanGuardianResponse::health(payload.decode<FanGuardianHealth>("_0"));
    if (caseName == "recoveryShape") {
        return FanGuardianResponse::recoveryShape(payload.decode<FanGuardianRecoveryShapeEvidence>("_0"));
    }
    return FanGuardianResponse::rejected(payload.decode<FanGuardianRejectionCode>("_0"));
}

void Coding<FanGuardianRequestEnvelope>::encode(Encoder& encoder, const FanGuardianRequestEnvelope& value) {
    kRequestEnvelopeFields.encode(encoder, value);
}
FanGuardianRequestEnvelope Coding<FanGuardianRequestEnvelope>::decode(const Decoder& decoder) {
    return kRequestEnvelopeFields.decode(decoder);
}

void Coding<FanGuardianResponseEnvelope>::encode(Encoder& encoder, const FanGuardianResponseEnvelope& value) {
    kResponseEnvelopeFields.encode(encoder, value);
}
FanGuardianResponseEnvelope Coding<FanGuardianResponseEnvelope>::decode(const Decoder& decoder) {
    return kResponseEnvelopeFields.decode(decoder);
}

void Coding<FanGuardianHealth>::encode(Encoder& encoder, const FanGuardianHealth& value) {
    kHealthFields.encode(encoder, value);
}
FanGuardianHealth Coding<FanGuardianHealth>::decode(const Decoder& decoder) { return kHealthFields.decode(decoder); }

void Coding<FanGuardianRecoveryShapeEvidence>::encode(Encoder& encoder, const FanGuardianRecoveryShapeEvidence& value) {
    kShapeEvidenceFields.encode(encoder, value);
}
FanGuardianRecoveryShapeEvidence Coding<FanGuardianRecoveryShapeEvidence>::decode(const Decoder& decoder) {
    return kShapeEvidenceFields.decode(decoder);
}

}  // namespace zolvat
