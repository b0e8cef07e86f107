/*
 * Converts guardian requests, responses and the records they carry to and from their coded form.
 * Plain records go through field tables that pair a key with a member and serve both directions.
 * The request and response variants are instead written as an object named after their case, with
 * the payload inside, and decoding reads that name before it opens the payload. Values are not
 * judged here, so a decoded envelope still has to be validated.
 */
#include "core/fan/FanGuardianEnvelopes.hpp"

#include "base/RecordCoding.hpp"

namespace zolvat {

namespace {

// The quoted keys are part of the coded format, so changing one breaks exchange with a peer that
// uses the old key. A member can be renamed freely as long as its key stays.
const auto kGuardianRequestEnvelopeFields = recordFields<FanGuardianRequestEnvelope>(
    field("requestID", &FanGuardianRequestEnvelope::requestID),
    field("protocolVersion", &FanGuardianRequestEnvelope::protocolVersion),
    field("sentAt", &FanGuardianRequestEnvelope::sentAt), field("request", &FanGuardianRequestEnvelope::request));

// Differs from the request table in its last key, response instead of request, so the two kinds of
// envelope do not share one layout.
const auto kGuardianResponseEnvelopeFields = recordFields<FanGuardianResponseEnvelope>(
    field("requestID", &FanGuardianResponseEnvelope::requestID),
    field("protocolVersion", &FanGuardianResponseEnvelope::protocolVersion),
    field("sentAt", &FanGuardianResponseEnvelope::sentAt), field("response", &FanGuardianResponseEnvelope::response));

// A member added to the health record is neither sent nor read until it is also listed here; after
// decoding it would just hold its default.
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

}  // namespace

// The branch is chosen at compile time from the type the variant holds. The final else takes
// whatever type is left, so a new alternative needs its own branch before it.
void Coding<FanGuardianRequest>::encode(Encoder& encoder, const FanGuardianRequest& request) {
    std::visit(
        [&](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, FanGuardianRequest::Health>) {
                // A case without values still writes its case object, because the case name is
                // what decode uses to recognise it.
                encodeCaseObject(encoder, "health", [](Encoder&) {});
            } else if constexpr (std::is_same_v<T, FanGuardianRequest::RecoveryShape>) {
                encodeCaseObject(encoder, "recoveryShape", [](Encoder&) {});
            } else if constexpr (std::is_same_v<T, FanGuardianRequest::ControllerHeartbeat>) {
                // The heartbeat is stored under _0, while the emergency restore stores its value
                // under journalID. The decoder below asks for the same keys, so both sides must
                // change together.
                encodeCaseObject(encoder, "controllerHeartbeat", [&](Encoder& payload) { payload.encode("_0", value.heartbeat); });
            } else {
                encodeCaseObject(encoder, "emergencyRestore", [&](Encoder& payload) { payload.encode("journalID", value.journalID); });
            }
        },
        request.value);
}

FanGuardianRequest Coding<FanGuardianRequest>::decode(const Decoder& decoder) {
    // The names listed here are the ones the branches below handle. The last return has no test of
    // its own, so a name added to this list without a branch would be read as an emergency
    // restore.
    std::string caseName = decodeCaseKey(decoder, {"health", "recoveryShape", "controllerHeartbeat", "emergencyRestore"});
    Decoder payload = caseObjectDecoder(decoder, caseName);
    if (caseName == "health") return FanGuardianRequest::health();
    if (caseName == "recoveryShape") return FanGuardianRequest::recoveryShape();
    if (caseName == "controllerHeartbeat") {
        return FanGuardianRequest::controllerHeartbeat(payload.decode<AuthenticatedFanControllerHeartbeat>("_0"));
    }
    return FanGuardianRequest::emergencyRestore(payload.decode<UUID>("journalID"));
}

// Works like the request encoder, but all three cases carry a value and put it under _0. The else
// branch stands for the rejection.
void Coding<FanGuardianResponse>::encode(Encoder& encoder, const FanGuardianResponse& response) {
    std::visit(
        [&](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, FanGuardianResponse::Health>) {
                encodeCaseObject(encoder, "health", [&](Encoder& payload) { payload.encode("_0", value.health); });
            } else if constexpr (std::is_same_v<T, FanGuardianResponse::RecoveryShape>) {
                encodeCaseObject(encoder, "recoveryShape", [&](Encoder& payload) { payload.encode("_0", value.evidence); });
            } else {
                encodeCaseObject(encoder, "rejected", [&](Encoder& payload) { payload.encode("_0", value.code); });
            }
        },
        response.value);
}

// Mirrors the encoder above: the case name selects the type read from _0. Once health and
// recoveryShape are ruled out, the remaining listed name is rejected, which is why the last return
// needs no test.
FanGuardianResponse Coding<FanGuardianResponse>::decode(const Decoder& decoder) {
    std::string caseName = decodeCaseKey(decoder, {"health", "recoveryShape", "rejected"});
    Decoder payload = caseObjectDecoder(decoder, caseName);
    if (caseName == "health") return FanGuardianResponse::health(payload.decode<FanGuardianHealth>("_0"));
    if (caseName == "recoveryShape") {
        return FanGuardianResponse::recoveryShape(payload.decode<FanGuardianRecoveryShapeEvidence>("_0"));
    }
    return FanGuardianResponse::rejected(payload.decode<FanGuardianRejectionCode>("_0"));
}

// The request inside the envelope is itself coded by Coding<FanGuardianRequest> above, reached
// through the field table.
void Coding<FanGuardianRequestEnvelope>::encode(Encoder& encoder, const FanGuardianRequestEnvelope& value) {
    kGuardianRequestEnvelopeFields.encode(encoder, value);
}
FanGuardianRequestEnvelope Coding<FanGuardianRequestEnvelope>::decode(const Decoder& decoder) {
    return kGuardianRequestEnvelopeFields.decode(decoder);
}

void Coding<FanGuardianResponseEnvelope>::encode(Encoder& encoder, const FanGuardianResponseEnvelope& value) {
    kGuardianResponseEnvelopeFields.encode(encoder, value);
}
FanGuardianResponseEnvelope Coding<FanGuardianResponseEnvelope>::decode(const Decoder& decoder) {
    return kGuardianResponseEnvelopeFields.decode(decoder);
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
