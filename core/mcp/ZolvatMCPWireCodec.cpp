/*
 * Decodes one line of JSON-RPC into a typed inbound message and writes JSON values back as text.
 * decodeInbound checks size and encoding, runs the strict scanner, parses, and then hands the
 * object to the decoder for its method, which refuses unknown keys and malformed parameters by
 * throwing a wire error. For lines that were refused, readableRequestID and isNotification use a
 * separate, tolerant top-level scan that does not need the whole line to be valid. The Coding
 * functions carry request identifiers and client identities in records.
 */
#include "core/mcp/ZolvatMCPWireCodec.hpp"

#include <algorithm>
#include <initializer_list>

#include "base/RecordCoding.hpp"
#include "base/Unicode.hpp"
#include "core/mcp/ZolvatMCPNewlineFramer.hpp"
#include "core/mcp/ZolvatMCPStrictJSONScanner.hpp"
#include "core/records/TextChecks.hpp"

namespace zolvat {

namespace {

using WireCase = ZolvatMCPWireError::Case;
using WireObject = ZolvatMCPJSONValue::Object;

[[noreturn]] void failWire(WireCase kind) { throw ZolvatMCPWireError(kind); }

// These limits count bytes, not characters, so 48 two-byte letters already fill a client name. The
// identifier limit also applies when one is decoded from a record.
constexpr std::size_t kMaximumRequestIDBytes = 128;
constexpr std::size_t kMaximumClientNameBytes = 96;
constexpr std::size_t kMaximumClientVersionBytes = 48;

// Says nothing about keys that are missing: an empty object passes, and each decoder must test for
// the members it needs.
bool hasOnlyKeys(const WireObject& object, std::initializer_list<std::string_view> allowed) {
    return std::all_of(object.begin(), object.end(), [&](const auto& member) {
        return std::find(allowed.begin(), allowed.end(), member.first) != allowed.end();
    });
}

void requireOnlyKeys(const WireObject& object, std::initializer_list<std::string_view> allowed) {
    if (!hasOnlyKeys(object, allowed)) failWire(WireCase::unexpectedFields);
}

// Null means the key is absent; a member whose value is JSON null still gives a pointer. The
// pointer refers into the object and must not outlive it.
const ZolvatMCPJSONValue* wireMember(const WireObject& object, std::string_view key) {
    auto it = object.find(std::string(key));
    return it == object.end() ? nullptr : &it->second;
}

// An absent identifier, null, a fraction, an empty string and a string of 129 bytes all fail with
// the same error. An integer and a string of the same digits stay different identifiers, since
// each keeps its own type.
ZolvatMCPRequestID requestID(const WireObject& message) {
    const ZolvatMCPJSONValue* id = wireMember(message, "id");
    if (id != nullptr && id->isInteger()) return ZolvatMCPRequestID::integer(id->asInteger());
    if (id != nullptr && id->isString() && !id->asString().empty() && id->asString().size() <= kMaximumRequestIDBytes) {
        return ZolvatMCPRequestID::string(id->asString());
    }
    failWire(WireCase::invalidRequestID);
}

// A required "params" object.
const WireObject& requiredParams(const WireObject& message) {
    const ZolvatMCPJSONValue* params = wireMember(message, "params");
    if (params == nullptr || !params->isObject()) failWire(WireCase::invalidParameters);
    return params->asObject();
}

bool isBoundedClientText(const ZolvatMCPJSONValue* value, std::size_t maximumBytes) {
    return value != nullptr && value->isString() && !value->asString().empty() &&
           value->asString().size() <= maximumBytes && !containsControlCharacters(value->asString());
}

// "YYYY-MM-DD", the form of the protocol's version names.
bool isProtocolVersionDate(std::string_view text) {
    // Only the shape is tested, not the calendar: "2025-06-18" passes and so does "2025-99-99",
    // while "2025-6-18" fails on its length of 9.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
        if (text[i] < '0' || text[i] > '9') return false;
    }
    return true;
}

ZolvatMCPInboundMessage decodeInitialize(const WireObject& message) {
    requireOnlyKeys(message, {"jsonrpc", "id", "method", "params"});
    // The identifier is read before the parameters, so a message with both wrong reports the
    // identifier. The order of the checks in these decoders decides which error is raised.
    ZolvatMCPRequestID id = requestID(message);
    const WireObject& params = requiredParams(message);
    requireOnlyKeys(params, {"_meta", "protocolVersion", "capabilities", "clientInfo"});

    const ZolvatMCPJSONValue* version = wireMember(params, "protocolVersion");
    if (version == nullptr || !version->isString()) failWire(WireCase::invalidParameters);
    // A client that asks for another version of the protocol is answered with the one this server
    // speaks, and decides for itself whether to go on.
    if (!isProtocolVersionDate(version->asString())) failWire(WireCase::unsupportedProtocolVersion);

    const ZolvatMCPJSONValue* capabilities = wireMember(params, "capabilities");
    // The capabilities must be an object, but their content is neither checked nor kept.
    if (capabilities == nullptr || !capabilities->isObject()) failWire(WireCase::invalidParameters);

    const ZolvatMCPJSONValue* clientInfo = wireMember(params, "clientInfo");
    if (clientInfo == nullptr || !clientInfo->isObject()) failWire(WireCase::invalidParameters);
    const WireObject& info = clientInfo->asObject();
    // The optional descriptive members are tolerated but dropped; only the name and version reach
    // the result.
    requireOnlyKeys(info, {"name", "version", "title", "description", "websiteUrl", "icons"});
    const ZolvatMCPJSONValue* name = wireMember(info, "name");
    const ZolvatMCPJSONValue* clientVersion = wireMember(info, "version");
    if (!isBoundedClientText(name, kMaximumClientNameBytes) ||
        !isBoundedClientText(clientVersion, kMaximumClientVersionBytes)) {
        failWire(WireCase::invalidParameters);
    }
    return {ZolvatMCPInboundMessage::Initialize{std::move(id), {name->asString(), clientVersion->asString()}}};
}

ZolvatMCPInboundMessage decodeInitialized(const WireObject& message) {
    // "id" is not among the allowed keys because this message is a notification, so one that
    // carries an identifier fails with unexpectedFields. A foreign key inside params gives
    // invalidParameters instead, since hasOnlyKeys leaves the choice of error to the caller.
    requireOnlyKeys(message, {"jsonrpc", "method", "params"});
    if (const ZolvatMCPJSONValue* params = wireMember(message, "params")) {
        if (!params->isObject() || !hasOnlyKeys(params->asObject(), {"_meta"})) failWire(WireCase::invalidParameters);
    }
    return {ZolvatMCPInboundMessage::Initialized{}};
}

ZolvatMCPInboundMessage decodePing(const WireObject& message) {
    requireOnlyKeys(message, {"jsonrpc", "id", "method", "params"});
    ZolvatMCPRequestID id = requestID(message);
    if (const ZolvatMCPJSONValue* params = wireMember(message, "params")) {
        if (!params->isObject() || !hasOnlyKeys(params->asObject(), {"_meta"})) failWire(WireCase::invalidParameters);
    }
    return {ZolvatMCPInboundMessage::Ping{std::move(id)}};
}

ZolvatMCPInboundMessage decodeToolsList(const WireObject& message) {
    requireOnlyKeys(message, {"jsonrpc", "id", "method", "params"});
    ZolvatMCPRequestID id = requestID(message);
    if (const ZolvatMCPJSONValue* params = wireMember(message, "params")) {
        if (!params->isObject()) failWire(WireCase::invalidParameters);
        requireOnlyKeys(params->asObject(), {"_meta", "cursor"});
        // The list is never paged, so no cursor can be valid.
        if (wireMember(params->asObject(), "cursor") != nullptr) failWire(WireCase::invalidParameters);
    }
    return {ZolvatMCPInboundMessage::ToolsList{std::move(id)}};
}

ZolvatMCPInboundMessage decodeToolsCall(const WireObject& message) {
    requireOnlyKeys(message, {"jsonrpc", "id", "method", "params"});
    ZolvatMCPRequestID id = requestID(message);
    const WireObject& params = requiredParams(message);
    requireOnlyKeys(params, {"_meta", "name", "arguments"});
    const ZolvatMCPJSONValue* name = wireMember(params, "name");
    const ZolvatMCPJSONValue* arguments = wireMember(params, "arguments");
    std::optional<ZolvatMCPTool> tool;
    if (name != nullptr && name->isString()) tool = fromString<ZolvatMCPTool>(name->asString());
    if (!tool || arguments == nullptr || !arguments->isObject()) {
        // unknownTool is reserved for a name that is a string but matches no tool, even when the
        // arguments are wrong as well. A missing or non-string name, or arguments that are absent
        // or not an object, give invalidParameters. The arguments' own members are not examined
        // here.
        failWire(name != nullptr && name->isString() && !tool ? WireCase::unknownTool : WireCase::invalidParameters);
    }
    return {ZolvatMCPInboundMessage::ToolsCall{std::move(id), *tool, arguments->asObject()}};
}

// What a refused line says at its top level, read no further than that: whatever else it holds
// (bad UTF-8, a lone surrogate, nesting past the limit) does not hide whom to answer, or that it
// is a notification, which is not answered. Nested values are skipped by counting their brackets,
// so no depth costs stack.
struct TopLevelMembers {
    bool isObject = false;
    bool hasMethod = false;
    // Counts every "id" member, valid or not. With {"id":null,"method":"x"} the count is 1 and id
    // stays empty, so the line has no usable identifier yet is not taken for a notification.
    int idMembers = 0;
    std::optional<ZolvatMCPRequestID> id;  // of the last "id", when it is a valid request identifier
};

TopLevelMembers topLevelMembers(std::string_view line) {
    TopLevelMembers members;
    // An oversized line is not scanned at all, so it yields no identifier and does not count as a
    // notification.
    if (line.size() > ZolvatMCPNewlineFramer::maximumLineLength) return members;
    std::size_t at = 0;
    auto skipSpace = [&] {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\n' || line[at] == '\r')) ++at;
    };
    // Past one string token, opening quotation mark included; false at the end of the line.
    auto skipString = [&] {
        for (++at; at < line.size(); ++at) {
            if (line[at] == '\\') {
                // Steps over the escaped character, so that \" does not end the string. A
                // backslash at the very end moves past the line, which is why later tests use >=
                // on the size.
                ++at;
            } else if (line[at] == '"') {
                ++at;
                return true;
            }
        }
        return false;
    };
    // Moves past one value and leaves the position just after it. For [1,{"b":2}] the count goes
    // 1, 2, 1, 0 and the scan stops after the last bracket. Strings are skipped whole, so brackets
    // inside them are not counted, and commas matter only at depth 0.
    auto skipValue = [&] {
        std::size_t open = 0;
        while (at < line.size()) {
            const char c = line[at];
            if (c == '"') {
                if (!skipString()) return false;
                if (open == 0) return true;
                continue;
            }
            if (c == '{' || c == '[') ++open;
            if (c == '}' || c == ']') {
                if (open == 0) return true;  // the end of the enclosing object
                if (--open == 0) {
                    ++at;
                    return true;
                }
            }
            if (open == 0 && (c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r')) return true;
            ++at;
        }
        // A bare value such as a number may run to the end of a cut-off line; an unclosed bracket
        // there is a failure.
        return open == 0;
    };
    // One token read on its own: an integer, or a string of 1 to 128 bytes of valid text.
    auto idOfToken = [](std::string_view token) -> std::optional<ZolvatMCPRequestID> {
        try {
            if (!Unicode::isValidUTF8(token)) return std::nullopt;
            ZolvatMCPStrictJSONScanner::validate(token, 1);
            // Reuses the decoder's own identifier rule by wrapping the token in a one-member
            // object, so both paths accept the same identifiers. Any exception on the way becomes
            // "no identifier".
            return requestID(WireObject{{"id", ZolvatMCPJSONValue::reading(parseJSON(token))}});
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };

    skipSpace();
    if (at >= line.size() || line[at] != '{') return members;
    members.isObject = true;
    ++at;
    // For {"id":7,"method":"x"} the first pass takes the key "id" and the token 7, the comma
    // starts the second pass, which sets hasMethod, and the closing brace ends the loop. Any break
    // keeps what was found so far, so damage later in the line does not lose an earlier
    // identifier.
    for (;;) {
        skipSpace();
        if (at >= line.size() || line[at] != '"') break;
        const std::size_t keyStart = at;
        if (!skipString()) break;
        // The key keeps its quotation marks, hence the quoted literals it is compared with below.
        const std::string_view key = line.substr(keyStart, at - keyStart);
        skipSpace();
        if (at >= line.size() || line[at] != ':') break;
        ++at;
        skipSpace();
        const std::size_t valueStart = at;
        if (!skipValue()) break;
        if (key == "\"id\"") {
            ++members.idMembers;
            members.id = idOfToken(line.substr(valueStart, at - valueStart));
        }
        if (key == "\"method\"") members.hasMethod = true;
        skipSpace();
        if (at >= line.size() || line[at] != ',') break;
        ++at;
    }
    return members;
}


}  // namespace

ZolvatMCPJSONValue ZolvatMCPRequestID::jsonValue() const {
    if (const auto* number = std::get_if<std::int64_t>(&value)) return static_cast<long long>(*number);
    return std::get<std::string>(value);
}

void Coding<ZolvatMCPRequestID>::encode(Encoder& encoder, const ZolvatMCPRequestID& value) {
    encoder.value() = value.jsonValue().jsonValue();
}

ZolvatMCPRequestID Coding<ZolvatMCPRequestID>::decode(const Decoder& decoder) {
    if (decoder.value().isNumber()) {
        try {
            // An integer returns from here; a number such as 1.5 falls through to the string read,
            // which refuses it.
            return ZolvatMCPRequestID::integer(decoder.decodeInt64());
        } catch (const DecodingError&) {
            // Not an integer: read as text, whose type error the caller sees.
        }
    }
    std::string text = decoder.decodeString();
    if (text.empty() || text.size() > kMaximumRequestIDBytes) failWire(WireCase::invalidRequestID);
    return ZolvatMCPRequestID::string(std::move(text));
}

namespace {
// One table serves encoding and decoding, so a key changed here changes in both directions, and
// records written earlier no longer match.
const auto kClientIdentityFields = recordFields<ZolvatMCPClientIdentity>(
    field("name", &ZolvatMCPClientIdentity::name), field("version", &ZolvatMCPClientIdentity::version));
}  // namespace

void Coding<ZolvatMCPClientIdentity>::encode(Encoder& encoder, const ZolvatMCPClientIdentity& value) {
    kClientIdentityFields.encode(encoder, value);
}

ZolvatMCPClientIdentity Coding<ZolvatMCPClientIdentity>::decode(const Decoder& decoder) {
    return kClientIdentityFields.decode(decoder);
}

std::optional<ZolvatMCPRequestID> ZolvatMCPInboundMessage::requestID() const {
    return std::visit(
        [](const auto& message) -> std::optional<ZolvatMCPRequestID> {
            // Chosen at compile time by whether the message type has an id member, so a new kind
            // of message with one needs no change here.
            if constexpr (requires { message.id; }) {
                return message.id;
            } else {
                return std::nullopt;
            }
        },
        value);
}

namespace ZolvatMCPWireCodec {

ZolvatMCPInboundMessage decodeInbound(std::string_view line) {
    if (line.empty()) failWire(WireCase::emptyFrame);
    // The size is tested before anything walks the line, which bounds the work of the later steps;
    // a line of exactly the maximum length is accepted.
    if (line.size() > ZolvatMCPNewlineFramer::maximumLineLength) failWire(WireCase::frameTooLarge);
    if (!Unicode::isValidUTF8(line)) failWire(WireCase::invalidUTF8);
    ZolvatMCPStrictJSONScanner::validate(line, ZolvatMCPStrictJSONScanner::maximumDepth);

    ZolvatMCPJSONValue document;
    // Wire errors raised while converting keep their own case, and other exceptions become
    // malformedJSON. The strict scan stands outside this block, so what it throws reaches the
    // caller unchanged.
    try {
        document = ZolvatMCPJSONValue::reading(parseJSON(line));
    } catch (const ZolvatMCPWireError&) {
        throw;
    } catch (const std::exception&) {
        failWire(WireCase::malformedJSON);
    }
    // Arrays are told apart from other non-objects so that a batch gets its own error; a bare
    // number or string is malformedJSON.
    if (document.isArray()) failWire(WireCase::batchMessagesUnavailable);
    if (!document.isObject()) failWire(WireCase::malformedJSON);
    const WireObject& message = document.asObject();

    const ZolvatMCPJSONValue* jsonrpc = wireMember(message, "jsonrpc");
    if (jsonrpc == nullptr || !jsonrpc->isString() || jsonrpc->asString() != "2.0") failWire(WireCase::invalidJSONRPCVersion);
    const ZolvatMCPJSONValue* method = wireMember(message, "method");
    if (method == nullptr || !method->isString()) failWire(WireCase::unsupportedMethod);

    const std::string& name = method->asString();
    if (name == "initialize") return decodeInitialize(message);
    if (name == "notifications/initialized") return decodeInitialized(message);
    if (name == "tools/list") return decodeToolsList(message);
    if (name == "tools/call") return decodeToolsCall(message);
    if (name == "ping") return decodePing(message);
    failWire(WireCase::unsupportedMethod);
}

std::optional<ZolvatMCPRequestID> readableRequestID(std::string_view line) {
    const TopLevelMembers members = topLevelMembers(line);
    // Two ids name no one request.
    if (members.idMembers != 1) return std::nullopt;
    return members.id;
}

bool isNotification(std::string_view line) {
    const TopLevelMembers members = topLevelMembers(line);
    // A line without a method, such as {"foo":1}, is not a notification even though it has no
    // identifier.
    return members.isObject && members.hasMethod && members.idMembers == 0;
}

std::string encodeJSONValue(const ZolvatMCPJSONValue& value) {
    JSONWriteOptions options;
    // Sorting makes the text independent of the order in which members were added. The tool call
    // digest is computed over this output, so changing either option changes digests for the same
    // call.
    options.sortedKeys = true;
    options.escapeSlashes = false;
    return writeJSON(value.jsonValue(), options);
}

}  // namespace ZolvatMCPWireCodec

}  // namespace zolvat
