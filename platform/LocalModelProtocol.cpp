#include "platform/LocalModelProtocol.hpp"

#include <array>

#include "base/Unicode.hpp"

namespace zolvat::platform {

namespace {

// Long enough for any title, description or question; short enough that a model which never
// closes a string on its own still ends within the answer's token budget.
constexpr int kMaximumStringCharacters = 200;

constexpr std::array kFailureCases{
    LanguageModelError::Case::unavailable,
    LanguageModelError::Case::generationFailed,
    LanguageModelError::Case::decodingFailure,
};

JSONValue parsedLine(std::string_view line) {
    try {
        JSONValue document = parseJSON(line, {.refuseDuplicateKeys = true, .maximumDepth = 64});
        if (document.isObject()) return document;
    } catch (const JSONError&) {
    }
    throw LocalModelProtocolError("Not a document of the local model protocol");
}

const JSONValue& member(const JSONValue& document, std::string_view key, JSONValue::Type type) {
    const JSONValue* value = document.find(key);
    if (!value || value->type() != type) {
        throw LocalModelProtocolError("Missing or mistyped member \"" + std::string(key) + "\"");
    }
    return *value;
}

// A failure's description may quote the model's own text, cut anywhere, as a parser's message
// does: ill-formed bytes become U+FFFD, so that the answer stays a document the application reads.
std::string wellFormedUTF8(std::string_view text) {
    if (Unicode::isValidUTF8(text)) return std::string(text);
    std::string result;
    for (std::size_t index = 0; index < text.size();) Unicode::appendUTF8(result, Unicode::nextScalar(text, index));
    return result;
}

}  // namespace

JSONValue generationJSONSchema(const GenerationSchema& schema) {
    JSONObject properties;
    JSONValue::Array required;
    for (const GenerationSchemaProperty& property : schema.properties) {
        JSONObject described{{"type", "string"}};
        std::string description = property.description.empty() ? property.allowedValuesDescription
                                                                : property.description;
        if (!description.empty()) described.set("description", description);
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

std::string encodeLocalModelRequest(const LocalModelRequest& request) {
    return writeJSON(JSONObject{{"instructions", request.instructions},
                                {"prompt", request.prompt},
                                {"schema", request.jsonSchema},
                                {"includeSchemaInPrompt", request.includeSchemaInPrompt},
                                {"timeLimitMilliseconds", static_cast<std::int64_t>(request.timeLimit.count())}},
                     {.escapeSlashes = false}) +
           "\n";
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
    return request;
}

std::string encodeLocalModelAnswer(const LocalModelAnswer& answer) {
    JSONObject document{{"content", answer.content}};
    if (answer.failure) document.set("failure", std::string(LanguageModelError::caseName(*answer.failure)));
    if (!answer.description.empty()) document.set("description", wellFormedUTF8(answer.description));
    return writeJSON(document, {.escapeSlashes = false}) + "\n";
}

LocalModelAnswer decodeLocalModelAnswer(std::string_view line) {
    JSONValue document = parsedLine(line);
    LocalModelAnswer answer;
    const JSONValue* content = document.find("content");
    if (!content) throw LocalModelProtocolError("Missing member \"content\"");
    answer.content = *content;
    if (const JSONValue* failure = document.find("failure")) {
        if (!failure->isString()) throw LocalModelProtocolError("Mistyped member \"failure\"");
        for (LanguageModelError::Case kind : kFailureCases) {
            if (LanguageModelError::caseName(kind) == failure->asString()) answer.failure = kind;
        }
        if (!answer.failure) throw LocalModelProtocolError("Unknown failure \"" + failure->asString() + "\"");
    }
    if (document.find("description")) {
        answer.description = member(document, "description", JSONValue::Type::string).asString();
    }
    return answer;
}

}  // namespace zolvat::platform
