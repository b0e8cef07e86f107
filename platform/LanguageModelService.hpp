#pragma once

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

    static LanguageModelAvailability available() { return {true, LanguageModelUnavailableReason::other}; }
    static LanguageModelAvailability unavailable(LanguageModelUnavailableReason why) { return {false, why}; }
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
    virtual ~LanguageModelSession() = default;
    // Generated content for the prompt: an object with the schema's named properties. Default
    // generation options. Throws LanguageModelError.
    virtual JSONValue respond(const std::string& prompt, const GenerationSchema& schema,
                              bool includeSchemaInPrompt) = 0;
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
