/*
 * Translates between the local model's requests and answers and their wire form, one JSON object
 * per line, and prepares what surrounds generation: the JSON schema the model must follow and the
 * parsing of the text it produced. Encoders end their line with a newline; decoders check the
 * presence and type of what they need and throw LocalModelProtocolError otherwise. Model text is
 * held to looser rules than protocol lines: broken UTF-8 and unpaired surrogate escapes are
 * replaced before parsing.
 */
#include "platform/LocalModelProtocol.hpp"

#include <array>
#include <limits>
#include <optional>

#include "base/Unicode.hpp"

namespace zolvat::platform {

namespace {

// Long enough for any title, description or question; short enough that a model which never
// closes a string on its own still ends within the answer's token budget.
constexpr int kMaximumStringCharacters = 200;

// The failures an answer may name. The decoder matches names against this list alone, so a case
// missing here would be refused as unknown.
constexpr std::array kFailureCases{
    LanguageModelError::Case::unavailable,
    LanguageModelError::Case::generationFailed,
    LanguageModelError::Case::decodingFailure,
};

// Malformed JSON, a repeated key, nesting beyond 64 levels and a valid document that is not an
// object all end in the same protocol error.
JSONValue parsedLine(std::string_view line) {
    try {
        JSONValue document = parseJSON(line, {.refuseDuplicateKeys = true, .maximumDepth = 64});
        if (document.isObject()) return document;
    } catch (const JSONError&) {
    }
    throw LocalModelProtocolError("Not a document of the local model protocol");
}

// The reference points into the document, which must outlive it; the decoders copy the value at
// once. A member that is present but null counts as mistyped.
const JSONValue& member(const JSONValue& document, std::string_view key, JSONValue::Type type) {
    const JSONValue* value = document.find(key);
    if (!value || value->type() != type) {
        throw LocalModelProtocolError("Missing or mistyped member \"" + std::string(key) + "\"");
    }
    return *value;
}

// Ill-formed bytes as U+FFFD: the model's text and a failure's description quoting it may be cut
// anywhere, and what crosses to the application stays a document it reads.
std::string wellFormedUTF8(std::string_view text) {
    if (Unicode::isValidUTF8(text)) return std::string(text);
    std::string result;
    // The loop has no step of its own: nextScalar moves the index past what it read.
    for (std::size_t index = 0; index < text.size();) Unicode::appendUTF8(result, Unicode::nextScalar(text, index));
    return result;
}

bool isSurrogate(unsigned unit) { return unit >= 0xD800 && unit <= 0xDFFF; }
bool isHighSurrogate(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The UTF-16 unit of a "\uXXXX" escape at `index`, if one stands there.
std::optional<unsigned> escapedUnit(std::string_view text, std::size_t index) {
    // The length test comes first, so an index past the end of the text is allowed and gives none.
    if (text.size() < index + 6 || text[index] != '\\' || text[index + 1] != 'u') return std::nullopt;
    unsigned unit = 0;
    for (std::size_t digit = index + 2; digit < index + 6; ++digit) {
        const char c = text[digit];
        // Each hex digit shifts the earlier ones up four bits: "00e9" goes 0, 0, 0xE, 0xE9.
        unit <<= 4;
        if (c >= '0' && c <= '9') unit |= static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f') unit |= static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') unit |= static_cast<unsigned>(c - 'A' + 10);
        else return std::nullopt;
    }
    return unit;
}

// Each escape of a surrogate that is not half of a pair, written as U+FFFD's escape.
std::string withoutLoneSurrogateEscapes(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t index = 0; index < text.size();) {
        if (text[index] != '\\') {
            result.push_back(text[index++]);
            continue;
        }
        const std::optional<unsigned> unit = escapedUnit(text, index);
        if (!unit || !isSurrogate(*unit)) {
            // Any other escape passes whole, so that the backslash of "\\u" is never read as one.
            result.append(text.substr(index, 2));
            index += 2;
            continue;
        }
        const std::optional<unsigned> next = escapedUnit(text, index + 6);
        if (isHighSurrogate(*unit) && next && isLowSurrogate(*next)) {
            result.append(text.substr(index, 12));
            index += 12;
        } else {
            result.append("\\ufffd");
            index += 6;
        }
    }
    return result;
}

}  // namespace

// Builds a closed object schema: each property is a required string and no others are admitted, so
// a conforming answer has exactly the named members.
JSONValue generationJSONSchema(const GenerationSchema& schema) {
    JSONObject properties;
    JSONValue::Array required;
    for (const GenerationSchemaProperty& property : schema.properties) {
        JSONObject described{{"type", "string"}};
        // A property's own description wins; the one for its allowed values is used only when that
        // is empty, and with neither the key is left out.
        std::string description = property.description.empty() ? property.allowedValuesDescription
                                                                : property.description;
        if (!description.empty()) described.set("description", description);
        // An enum already bounds the length, so only free strings get the maximum.
        if (property.allowedValues.empty()) {
            described.set("maxLength", kMaximumStringCharacters);
        } else {
            JSONValue::Array allowed(property.allowedValues.begin(), property.allowedValues.end());
            described.set("enum", std::move(allowed));
        }
        properties.set(property.name, std::move(described));
        required.emplace_back(property.name);
    }
    return JSONObject{{"title", schema.typeName},
                      {"description", schema.description},
                      {"type", "object"},
                      {"properties", std::move(properties)},
                      {"required", std::move(required)},
                      {"additionalProperties", false}};
}

// Bytes are repaired before escapes, so the escape scan sees well-formed text. Repair does not
// excuse bad structure: a cut-off object, a repeated key or nesting beyond 16 levels still throws
// the parser's JSONError, not a protocol error.
JSONValue parseGeneratedDocument(std::string_view text) {
    return parseJSON(withoutLoneSurrogateEscapes(wellFormedUTF8(text)),
                     {.refuseDuplicateKeys = true, .maximumDepth = 16});
}

std::string encodeLocalModelRequest(const LocalModelRequest& request) {
    JSONObject document{{"instructions", request.instructions},
                        {"prompt", request.prompt},
                        {"schema", request.jsonSchema},
                        {"includeSchemaInPrompt", request.includeSchemaInPrompt},
                        {"timeLimitMilliseconds", static_cast<std::int64_t>(request.timeLimit.count())}};
    // Left out when no seed is set, which the decoder reads back as none. The 64-bit type keeps
    // seeds above 2147483647 positive.
    if (request.samplingSeed) document.set("samplingSeed", static_cast<std::int64_t>(*request.samplingSeed));
    return writeJSON(document, {.escapeSlashes = false}) + "\n";
}

LocalModelRequest decodeLocalModelRequest(std::string_view line) {
    JSONValue document = parsedLine(line);
    LocalModelRequest request;
    request.instructions = member(document, "instructions", JSONValue::Type::string).asString();
    request.prompt = member(document, "prompt", JSONValue::Type::string).asString();
    request.jsonSchema = member(document, "schema", JSONValue::Type::object);
    request.includeSchemaInPrompt = member(document, "includeSchemaInPrompt", JSONValue::Type::boolean).asBool();
    const std::int64_t milliseconds = member(document, "timeLimitMilliseconds", JSONValue::Type::integer).asInteger();
    if (milliseconds <= 0) throw LocalModelProtocolError("The time limit must be positive");
    request.timeLimit = std::chrono::milliseconds(milliseconds);
    if (document.find("samplingSeed")) {
        const std::int64_t seed = member(document, "samplingSeed", JSONValue::Type::integer).asInteger();
        // Checked before narrowing: 4294967296 would otherwise wrap to seed 0.
        if (seed < 0 || seed > std::numeric_limits<std::uint32_t>::max()) {
            throw LocalModelProtocolError("The sampling seed must be a 32-bit unsigned number");
        }
        request.samplingSeed = static_cast<std::uint32_t>(seed);
    }
    return request;
}

std::string encodeLocalModelAnswer(const LocalModelAnswer& answer) {
    JSONObject document{{"content", answer.content}};
    // The failure travels by its case name, not its number, and its absence marks a success.
    if (answer.failure) document.set("failure", std::string(LanguageModelError::caseName(*answer.failure)));
    if (!answer.description.empty()) document.set("description", wellFormedUTF8(answer.description));
    return writeJSON(document, {.escapeSlashes = false}) + "\n";
}

LocalModelAnswer decodeLocalModelAnswer(std::string_view line) {
    JSONValue document = parsedLine(line);
    LocalModelAnswer answer;
    const JSONValue* content = document.find("content");
    // Only presence is required: content may be of any JSON type, null included, as in an answer
    // that carries a failure.
    if (!content) throw LocalModelProtocolError("Missing member \"content\"");
    answer.content = *content;
    if (const JSONValue* failure = document.find("failure")) {
        if (!failure->isString()) throw LocalModelProtocolError("Mistyped member \"failure\"");
        for (LanguageModelError::Case kind : kFailureCases) {
            if (LanguageModelError::caseName(kind) == failure->asString()) answer.failure = kind;
        }
        // An unrecognised name is an error, since ignoring it would make a failed answer look like
        // a success.
        if (!answer.failure) throw LocalModelProtocolError("Unknown failure \"" + failure->asString() + "\"");
    }
    if (document.find("description")) {
        answer.description = member(document, "description", JSONValue::Type::string).asString();
    }
    return answer;
}

}  // namespace zolvat::platform
