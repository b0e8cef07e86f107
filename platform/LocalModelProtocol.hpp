#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/JSONValue.hpp"
#include "platform/LanguageModelService.hpp"

namespace zolvat::platform {

// What the application and zolvat-model say to each other over the child's standard input and
// output: one JSON document per line. The child first reports whether the model loaded; then each
// request line gets one answer line.

// The JSON schema of the record the model must fill: an object with the schema's properties, all
// required, in order, none other; strings bounded so that every generation ends.
JSONValue generationJSONSchema(const GenerationSchema& schema);

// The text the model generated, read as the answer's content. Whatever the model wrote within its
// grammar reads as a document: bytes that are no well-formed UTF-8 (a character cut where its
// tokens or the answer's bound cut it) and escapes of lone surrogates read as U+FFFD. Throws
// JSONError for text that is no document even so.
JSONValue parseGeneratedDocument(std::string_view text);

struct LocalModelRequest {
    std::string instructions;
    std::string prompt;
    JSONValue jsonSchema;
    bool includeSchemaInPrompt = false;
    // The child stops generating after this long and answers with a failure.
    std::chrono::milliseconds timeLimit{0};
    // The sampler's seed; none draws a new one for each answer.
    std::optional<std::uint32_t> samplingSeed;
    bool operator==(const LocalModelRequest&) const = default;
};

// Either the generated content or a failure with the model's description of it. The loading
// report is an answer without content (`content` null) that names the engine when the model loaded.
struct LocalModelAnswer {
    JSONValue content;
    std::optional<LanguageModelError::Case> failure;
    std::string description;
    bool operator==(const LocalModelAnswer&) const = default;

    static LocalModelAnswer failed(LanguageModelError::Case kind, std::string description) {
        return {nullptr, kind, std::move(description)};
    }
};

// A line read from the other side that is not a document of the protocol.
class LocalModelProtocolError : public Error {
public:
    using Error::Error;
};

std::string encodeLocalModelRequest(const LocalModelRequest& request);
LocalModelRequest decodeLocalModelRequest(std::string_view line);
std::string encodeLocalModelAnswer(const LocalModelAnswer& answer);
LocalModelAnswer decodeLocalModelAnswer(std::string_view line);

}  // namespace zolvat::platform
