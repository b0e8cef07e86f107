/*
 * Translates bridge requests and responses to and from JSON. Field tables pair each record's JSON
 * keys with its members and serve both directions, while operations and results are written as an
 * object whose key names the case. Decoding finds that key first and then reads the payload
 * beneath it, with a nested decoder that carries the path to the payload. A request holds its
 * operation, and a response its result, as one field of the record, so their codings run inside
 * the record's.
 */
#include "core/mcp/ZolvatMCPBridgeMessages.hpp"

#include <array>
#include <cmath>

#include "base/RecordCoding.hpp"

namespace zolvat {

namespace {

using BridgeOperation = ZolvatMCPBridgeOperation;
using BridgeResult = ZolvatMCPBridgeResult;

constexpr std::array<std::string_view, 9> kRefusalNames = {
    "invalidRequest", "unavailable", "mutationGrantRequired", "approvalExpiredOrRejected", "callLimitReached", "busy",
    "missionAlreadyRunning", "noActiveMission", "anotherRequestPending"};

// The strings are the JSON keys, so changing one here changes the wire format that the other end
// must also speak.
const auto kReadToolFields = recordFields<BridgeOperation::ReadTool>(
    field("tool", &BridgeOperation::ReadTool::tool), field("arguments", &BridgeOperation::ReadTool::arguments),
    field("requestSHA256", &BridgeOperation::ReadTool::requestSHA256));

// An absent approval is left out; null reads as absent.
const auto kMutationToolFields = recordFields<BridgeOperation::MutationTool>(
    field("tool", &BridgeOperation::MutationTool::tool), field("arguments", &BridgeOperation::MutationTool::arguments),
    field("requestSHA256", &BridgeOperation::MutationTool::requestSHA256),
    field("approvalID", &BridgeOperation::MutationTool::approvalID));

const auto kBridgeRequestFields = recordFields<ZolvatMCPBridgeRequest>(
    field("protocolVersion", &ZolvatMCPBridgeRequest::protocolVersion),
    field("requestID", &ZolvatMCPBridgeRequest::requestID),
    field("clientInstanceID", &ZolvatMCPBridgeRequest::clientInstanceID),
    field("nonce", &ZolvatMCPBridgeRequest::nonce),
    field("issuedAtMilliseconds", &ZolvatMCPBridgeRequest::issuedAtMilliseconds),
    field("operation", &ZolvatMCPBridgeRequest::operation));

// Travels as the payload of mutationApprovalRequired.
const auto kChallengeReceiptFields = recordFields<ZolvatMCPMutationChallengeReceipt>(
    field("id", &ZolvatMCPMutationChallengeReceipt::id), field("tool", &ZolvatMCPMutationChallengeReceipt::tool),
    field("requestSHA256", &ZolvatMCPMutationChallengeReceipt::requestSHA256),
    field("expiresAtMilliseconds", &ZolvatMCPMutationChallengeReceipt::expiresAtMilliseconds));

// Shares protocolVersion, requestID, clientInstanceID and nonce with the request, under the same
// keys.
const auto kResponseFields = recordFields<ZolvatMCPBridgeResponse>(
    field("protocolVersion", &ZolvatMCPBridgeResponse::protocolVersion),
    field("requestID", &ZolvatMCPBridgeResponse::requestID),
    field("clientInstanceID", &ZolvatMCPBridgeResponse::clientInstanceID),
    field("nonce", &ZolvatMCPBridgeResponse::nonce),
    field("serverInstanceID", &ZolvatMCPBridgeResponse::serverInstanceID),
    field("respondedAtMilliseconds", &ZolvatMCPBridgeResponse::respondedAtMilliseconds),
    field("result", &ZolvatMCPBridgeResponse::result));

// Works on its own copy, so the outer encoder's path stays as it was for the next member.
CodingPath appending(const Encoder& encoder, std::string_view key) {
    CodingPath path = encoder.codingPath();
    path.push_back(CodingKey::key(key));
    return path;
}

// A case whose one payload sits under "_0".
template <class T>
void encodeUnlabelled(Encoder& encoder, std::string_view caseName, const T& payload) {
    // The payload is built in a separate encoder and then attached under the case name: a refusal
    // comes out as {"refused": {"_0": ...}}.
    Encoder nested(encoder.options(), appending(encoder, caseName));
    nested.encode("_0", payload);
    encoder.setMember(caseName, nested.take());
}

template <class T>
T decodeUnlabelled(const Decoder& decoder, std::string_view caseName) {
    // The lookup is dereferenced unchecked, so `caseName` must be a key that decodeCaseKey has
    // just found in this object.
    const JSONValue& caseValue = *decoder.object().find(caseName);
    Decoder nested(caseValue, decoder.options(), decoder.pathAppending(CodingKey::key(caseName)));
    // A null pointer means the key is absent; a JSON null is still a value and goes on to the
    // payload's decoder.
    const JSONValue* payload = nested.object().find("_0");
    if (payload == nullptr) nested.keyNotFound("_0");
    // The payload itself may be null (a read with nothing to report).
    return nested.decodeNested<T>(*payload, CodingKey::key("_0"));
}

}  // namespace

std::int64_t ZolvatMCPBridgeProtocol::milliseconds(Date date) {
    // Rounds to the nearest millisecond, halves away from zero: 0.0625 s is 62.5 ms and gives 63.
    return std::llround(date.timeIntervalSince1970() * 1000.0);
}

ZOLVAT_DEFINE_ENUM_TEXT(ZolvatMCPBridgeRefusal, kRefusalNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(ZolvatMCPBridgeRefusal)

void Coding<ZolvatMCPBridgeOperation>::encode(Encoder& encoder, const ZolvatMCPBridgeOperation& value) {
    encoder.object();
    if (const auto* read = std::get_if<BridgeOperation::ReadTool>(&value.value)) {
        // A tool's fields sit directly under the case name, without the "_0" level that results
        // use: {"readTool": {"tool": ..., "arguments": ..., "requestSHA256": ...}}.
        Encoder nested(encoder.options(), appending(encoder, "readTool"));
        kReadToolFields.encode(nested, *read);
        encoder.setMember("readTool", nested.take());
    } else if (const auto* mutation = std::get_if<BridgeOperation::MutationTool>(&value.value)) {
        Encoder nested(encoder.options(), appending(encoder, "mutationTool"));
        kMutationToolFields.encode(nested, *mutation);
        encoder.setMember("mutationTool", nested.take());
    } else {
        // Health has no fields but still gets an empty object, because the decoder asks for one. A
        // new alternative would also land in this branch, so it needs its own above.
        encoder.setMember("health", JSONObject());
    }
}

ZolvatMCPBridgeOperation Coding<ZolvatMCPBridgeOperation>::decode(const Decoder& decoder) {
    // Picks the case from the listed names; the lookup on the next line relies on the returned key
    // being present.
    std::string caseName = decodeCaseKey(decoder, {"readTool", "mutationTool", "health"});
    const JSONValue& payload = *decoder.object().find(caseName);
    Decoder nested(payload, decoder.options(), decoder.pathAppending(CodingKey::key(caseName)));
    if (caseName == "readTool") return {kReadToolFields.decode(nested)};
    if (caseName == "mutationTool") return {kMutationToolFields.decode(nested)};
    // Called only to ask for the payload as an object; the result is dropped and members inside it
    // are not looked at.
    nested.object();
    return {BridgeOperation::Health{}};
}

void Coding<ZolvatMCPBridgeRequest>::encode(Encoder& encoder, const ZolvatMCPBridgeRequest& value) {
    kBridgeRequestFields.encode(encoder, value);
}

// A wrong protocol version or an old issue time still decodes here; `admit` is what refuses them.
ZolvatMCPBridgeRequest Coding<ZolvatMCPBridgeRequest>::decode(const Decoder& decoder) {
    return kBridgeRequestFields.decode(decoder);
}

void Coding<ZolvatMCPMutationChallengeReceipt>::encode(Encoder& encoder, const ZolvatMCPMutationChallengeReceipt& value) {
    kChallengeReceiptFields.encode(encoder, value);
}

ZolvatMCPMutationChallengeReceipt Coding<ZolvatMCPMutationChallengeReceipt>::decode(const Decoder& decoder) {
    return kChallengeReceiptFields.decode(decoder);
}

void Coding<ZolvatMCPBridgeResult>::encode(Encoder& encoder, const ZolvatMCPBridgeResult& value) {
    encoder.object();
    std::visit(
        [&](const auto& result) {
            using T = std::decay_t<decltype(result)>;
            // The branches must be if constexpr: the alternatives name their member payload,
            // receipt or refusal, and an ordinary if would have to compile result.payload for all
            // of them.
            if constexpr (std::is_same_v<T, BridgeResult::ReadResult>) {
                encodeUnlabelled(encoder, "readResult", result.payload);
            } else if constexpr (std::is_same_v<T, BridgeResult::MutationApprovalRequired>) {
                encodeUnlabelled(encoder, "mutationApprovalRequired", result.receipt);
            } else if constexpr (std::is_same_v<T, BridgeResult::MutationResult>) {
                encodeUnlabelled(encoder, "mutationResult", result.payload);
            } else if constexpr (std::is_same_v<T, BridgeResult::Refused>) {
                encodeUnlabelled(encoder, "refused", result.refusal);
            } else {
                // Catches every remaining type, so a new alternative without its own branch would
                // be written as healthy.
                encoder.setMember("healthy", JSONObject());
            }
        },
        value.value);
}

ZolvatMCPBridgeResult Coding<ZolvatMCPBridgeResult>::decode(const Decoder& decoder) {
    std::string caseName =
        decodeCaseKey(decoder, {"readResult", "mutationApprovalRequired", "mutationResult", "refused", "healthy"});
    // ReadResult and MutationResult carry the same payload type, so the case name alone tells them
    // apart.
    if (caseName == "readResult") return {BridgeResult::ReadResult{decodeUnlabelled<ZolvatMCPJSONValue>(decoder, caseName)}};
    if (caseName == "mutationApprovalRequired") {
        return {BridgeResult::MutationApprovalRequired{decodeUnlabelled<ZolvatMCPMutationChallengeReceipt>(decoder, caseName)}};
    }
    if (caseName == "mutationResult") {
        return {BridgeResult::MutationResult{decodeUnlabelled<ZolvatMCPJSONValue>(decoder, caseName)}};
    }
    if (caseName == "refused") return {BridgeResult::Refused{decodeUnlabelled<ZolvatMCPBridgeRefusal>(decoder, caseName)}};
    // Healthy is written without a "_0" member, so decodeUnlabelled would fail on it; a temporary
    // decoder just asks for the payload as an object.
    Decoder(*decoder.object().find(caseName), decoder.options(), decoder.pathAppending(CodingKey::key(caseName)))
        .object();
    return {BridgeResult::Healthy{}};
}

void Coding<ZolvatMCPBridgeResponse>::encode(Encoder& encoder, const ZolvatMCPBridgeResponse& value) {
    kResponseFields.encode(encoder, value);
}

// Reads the record only: nothing here compares the version, identifiers, nonce or time with those
// of the request it answers.
ZolvatMCPBridgeResponse Coding<ZolvatMCPBridgeResponse>::decode(const Decoder& decoder) {
    return kResponseFields.decode(decoder);
}

}  // namespace zolvat
