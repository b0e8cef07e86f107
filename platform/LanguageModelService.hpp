#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/CaseError.hpp"
#include "base/JSONValue.hpp"

namespace zolvat::platform {

// Why the on-device language model cannot be used. `other` stands for any reason the platform
// adds later.
enum class LanguageModelUnavailableReason { deviceNotEligible, appleIntelligenceNotEnabled, modelNotReady, other };

struct LanguageModelAvailability {
    bool isAvailable = false;
    LanguageModelUnavailableReason reason = LanguageModelUnavailableReason::deviceNotEligible;
    // A model the person provides says here what is missing and how to add it (a text for the
    // person); empty where the reason says all.
    std::string explanation;

    static LanguageModelAvailability available() { return {true, LanguageModelUnavailableReason::other, {}}; }
    static LanguageModelAvailability unavailable(LanguageModelUnavailableReason why, std::string explanation = {}) {
        return {false, why, std::move(explanation)};
    }
};

// One property of a guided-generation schema: a string, or one of a list of allowed strings.
struct GenerationSchemaProperty {
    std::string name;
    std::string description;
    std::vector<std::string> allowedValues;
    std::string allowedValuesDescription;
};

// The record the model must fill: an object with these properties, in this order.
struct GenerationSchema {
    std::string typeName;
    std::string description;
    std::vector<GenerationSchemaProperty> properties;
};

// A failure of the model or of reading its content. `decodingFailure` carries the debug
// description of the value that could not be read.
class LanguageModelError : public CaseError<LanguageModelError> {
public:
    ZOLVAT_ERROR_CASES(unavailable, generationFailed, decodingFailure)
    // The text is the model's own description of the failure.
    LanguageModelError(Case kind, std::string description) : CaseError(kind, std::move(description)) {}
};

// One conversation with the model: fixed instructions, no tools, no state kept between sessions.
class LanguageModelSession {
public:
    // The content, or (content null) the error that ended the generation.
    using Completion = std::function<void(JSONValue content, std::exception_ptr failure)>;

    virtual ~LanguageModelSession() = default;
    // Generated content for the prompt: an object with the schema's named properties. Default
    // generation options. Throws LanguageModelError. Blocks the calling thread while the model
    // generates.
    virtual JSONValue respond(const std::string& prompt, const GenerationSchema& schema,
                              bool includeSchemaInPrompt) = 0;
    // The same without blocking the main loop: `completion` runs on the main loop once the model
    // has answered, also when the session has been released meanwhile. A model that answers at
    // once may complete before this returns.
    virtual void respondAsynchronously(const std::string& prompt, const GenerationSchema& schema,
                                       bool includeSchemaInPrompt, Completion completion) {
        JSONValue content;
        try {
            content = respond(prompt, schema, includeSchemaInPrompt);
        } catch (...) {
            completion(nullptr, std::current_exception());
            return;
        }
        completion(std::move(content), nullptr);
    }
};

// The on-device language model.
class LanguageModelService {
public:
    virtual ~LanguageModelService() = default;
    virtual LanguageModelAvailability availability() const = 0;
    virtual std::unique_ptr<LanguageModelSession> makeSession(const std::string& instructions) = 0;
};

// Linux has no on-device model of the platform's kind: it always reports the device as not
// eligible, and opens no session.
class NoLanguageModelService final : public LanguageModelService {
public:
    LanguageModelAvailability availability() const override {
        return LanguageModelAvailability::unavailable(LanguageModelUnavailableReason::deviceNotEligible);
    }
    std::unique_ptr<LanguageModelSession> makeSession(const std::string&) override {
        throw LanguageModelError(LanguageModelError::Case::unavailable, "no on-device language model");
    }
};

}  // namespace zolvat::platform
