/*
 * Turns bridge messages into size-limited JSON bodies and back, and body lengths into prefixes and
 * back. Decoding goes in stages, each relying on the one before: size, strict scan of the raw
 * text, parse, shape check of the tree, typed decode. Encoding has no shape check but keeps the
 * same size limit. A frame's two parts are made separately: encodeFrame returns the body alone,
 * and its length goes through encodeLengthPrefix.
 */
#include "core/mcp/ZolvatMCPBridgeWireCodec.hpp"

#include <algorithm>
#include <initializer_list>
#include <string>

#include "base/ByteText.hpp"
#include "core/mcp/ZolvatMCPStrictJSONScanner.hpp"
#include "core/mcp/ZolvatMCPWireError.hpp"

namespace zolvat {

namespace {

using BridgeWireCase = ZolvatMCPBridgeWireError::Case;

[[noreturn]] void failBridgeWire(BridgeWireCase kind) { throw ZolvatMCPBridgeWireError(kind); }

// Equal counts plus the presence of each listed key leave no room for an extra one, provided the
// list itself has no repeats. A value that is not an object gives false, not an error.
bool hasExactKeys(const JSONValue& value, std::initializer_list<std::string_view> keys) {
    if (!value.isObject() || value.asObject().size() != keys.size()) return false;
    return std::all_of(keys.begin(), keys.end(), [&](std::string_view key) { return value.asObject().contains(key); });
}

// The one member of an enumeration object; unexpectedFields unless there is exactly one.
const JSONObject::Member& onlyMember(const JSONValue* value) {
    if (value == nullptr || !value->isObject() || value->asObject().size() != 1) failBridgeWire(BridgeWireCase::unexpectedFields);
    return value->asObject().members().front();
}

// The operation is an object with one member whose name picks the alternative, as in
// {"health":{}}. A name that matches no branch, or a health or readTool payload that is not an
// object, falls through to nonCanonicalShape at the end.
void checkRequestShape(const JSONValue& root) {
    if (!hasExactKeys(root, {"protocolVersion", "requestID", "clientInstanceID", "nonce", "issuedAtMilliseconds",
                             "operation"})) {
        failBridgeWire(BridgeWireCase::unexpectedFields);
    }
    const auto& [name, payload] = onlyMember(root.find("operation"));
    if (name == "health" && payload.isObject()) {
        if (!payload.asObject().empty()) failBridgeWire(BridgeWireCase::unexpectedFields);
        return;
    }
    if (name == "readTool" && payload.isObject()) {
        // The key check must stay on the left of the ||: only after it passes is find certain to
        // return a member that can be dereferenced.
        if (!hasExactKeys(payload, {"tool", "arguments", "requestSHA256"}) || !payload.find("arguments")->isObject()) {
            failBridgeWire(BridgeWireCase::unexpectedFields);
        }
        return;
    }
    if (name == "mutationTool") {
        if (!payload.isObject()) failBridgeWire(BridgeWireCase::nonCanonicalShape);
        // approvalID may be left out, null or a string, hence two accepted key sets. Only its JSON
        // type is checked here; its content is left to the typed decode.
        if (!hasExactKeys(payload, {"tool", "arguments", "requestSHA256"}) &&
            !hasExactKeys(payload, {"tool", "arguments", "requestSHA256", "approvalID"})) {
            failBridgeWire(BridgeWireCase::unexpectedFields);
        }
        if (!payload.find("arguments")->isObject()) failBridgeWire(BridgeWireCase::unexpectedFields);
        const JSONValue* approval = payload.find("approvalID");
        if (approval != nullptr && !approval->isNull() && !approval->isString()) failBridgeWire(BridgeWireCase::unexpectedFields);
        return;
    }
    failBridgeWire(BridgeWireCase::nonCanonicalShape);
}

void checkResponseShape(const JSONValue& root) {
    if (!hasExactKeys(root, {"protocolVersion", "requestID", "clientInstanceID", "nonce", "serverInstanceID",
                             "respondedAtMilliseconds", "result"})) {
        failBridgeWire(BridgeWireCase::unexpectedFields);
    }
    const auto& [name, payload] = onlyMember(root.find("result"));
    if (name == "healthy" && payload.isObject()) {
        if (!payload.asObject().empty()) failBridgeWire(BridgeWireCase::unexpectedFields);
        return;
    }
    // The payload under "_0" may be any JSON value, since tools differ in what they return; only
    // the wrapper is fixed.
    if ((name == "readResult" || name == "mutationResult") && payload.isObject()) {
        if (!hasExactKeys(payload, {"_0"})) failBridgeWire(BridgeWireCase::unexpectedFields);
        return;
    }
    if (name == "mutationApprovalRequired" && payload.isObject()) {
        // The outer keys are checked first, so that "_0" exists before it is dereferenced for the
        // receipt's own four keys.
        if (!hasExactKeys(payload, {"_0"}) ||
            !hasExactKeys(*payload.find("_0"), {"id", "tool", "requestSHA256", "expiresAtMilliseconds"})) {
            failBridgeWire(BridgeWireCase::unexpectedFields);
        }
        return;
    }
    if (name == "refused") {
        if (!payload.isObject()) failBridgeWire(BridgeWireCase::nonCanonicalShape);
        if (!hasExactKeys(payload, {"_0"})) failBridgeWire(BridgeWireCase::unexpectedFields);
        return;
    }
    failBridgeWire(BridgeWireCase::nonCanonicalShape);
}

// The shape checker is passed in so that requests and responses share the same stages in the same
// order. An empty body is refused as oversized, the same case as one above the limit.
template <class Message>
Message decodeBody(const Bytes& body, void (*checkShape)(const JSONValue&)) {
    if (body.empty() || body.size() > ZolvatMCPBridgeWireCodec::maximumBodyLength) failBridgeWire(BridgeWireCase::oversized);
    try {
        // Duplicate keys and depth are judged on the raw text, before any tree is built from it.
        ZolvatMCPStrictJSONScanner::validate(textView(body), ZolvatMCPBridgeWireCodec::maximumJSONDepth);
    } catch (const ZolvatMCPWireError& error) {
        switch (error.kind()) {
            // failBridgeWire never returns, so these cases need no break and cannot run into one
            // another.
            case ZolvatMCPWireError::Case::duplicateJSONKey: failBridgeWire(BridgeWireCase::duplicateJSONKey);
            case ZolvatMCPWireError::Case::maximumJSONDepthExceeded: failBridgeWire(BridgeWireCase::maximumJSONDepthExceeded);
            default: failBridgeWire(BridgeWireCase::malformed);
        }
    }
    JSONValue root = parseJSON(textView(body));
    // Kept outside the try blocks, so a shape error reaches the caller with its own case instead
    // of turning into malformed.
    checkShape(root);
    try {
        return decodeFromJSONValue<Message>(root);
    } catch (const std::exception&) {
        failBridgeWire(BridgeWireCase::malformed);
    }
}

// Sorted keys give equal messages equal bytes. The limit applies to the finished text in bytes, so
// escapes and multi-byte characters count at their written size.
template <class Message>
Bytes encodeBody(const Message& message) {
    JSONWriteOptions options;
    options.sortedKeys = true;
    options.escapeSlashes = false;
    std::string json = writeJSON(encodeToJSONValue(message), options);
    if (json.empty() || json.size() > ZolvatMCPBridgeWireCodec::maximumBodyLength) failBridgeWire(BridgeWireCase::oversized);
    return Bytes(json.begin(), json.end());
}

}  // namespace

namespace ZolvatMCPBridgeWireCodec {

Bytes encodeFrame(const ZolvatMCPBridgeRequest& request) { return encodeBody(request); }
Bytes encodeFrame(const ZolvatMCPBridgeResponse& response) { return encodeBody(response); }

ZolvatMCPBridgeRequest decodeRequest(const Bytes& body) {
    return decodeBody<ZolvatMCPBridgeRequest>(body, checkRequestShape);
}

ZolvatMCPBridgeResponse decodeResponse(const Bytes& body) {
    return decodeBody<ZolvatMCPBridgeResponse>(body, checkResponseShape);
}

// Taking a signed 64-bit length lets negative and huge values be refused before the cast could
// wrap them into range. The most significant byte goes first: 65,536 becomes 00 01 00 00.
Bytes encodeLengthPrefix(std::int64_t length) {
    if (length < 1 || length > static_cast<std::int64_t>(maximumBodyLength)) failBridgeWire(BridgeWireCase::oversized);
    auto value = static_cast<std::uint32_t>(length);
    return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
            static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

std::uint32_t decodeLengthPrefix(const Bytes& prefix) {
    if (prefix.size() != lengthPrefixSize) failBridgeWire(BridgeWireCase::malformed);
    // Each byte is widened to unsigned before shifting; as a plain int, a first byte of 80 hex or
    // more would reach the sign bit. For example, 00 00 01 02 gives 256 + 2 = 258.
    std::uint32_t value = static_cast<std::uint32_t>(prefix[0]) << 24 | static_cast<std::uint32_t>(prefix[1]) << 16 |
                          static_cast<std::uint32_t>(prefix[2]) << 8 | static_cast<std::uint32_t>(prefix[3]);
    // The bounds match those of decodeBody, so a length returned here is never one that the body
    // decoder would refuse for its size.
    if (value == 0 || value > maximumBodyLength) failBridgeWire(BridgeWireCase::oversized);
    return value;
}

}  // namespace ZolvatMCPBridgeWireCodec

}  // namespace zolvat
