#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "base/Error.hpp"
#include "core/sentinel/SentinelPlanDraft.hpp"
#include "platform/LanguageModelService.hpp"

namespace zolvat {

enum class FoundationModelsSentinelPlannerAvailability {
    available,
    deviceNotEligible,
    appleIntelligenceNotEnabled,
    modelNotReady
};

// The model cannot be used; never carries `available`.
class FoundationModelsSentinelPlannerError : public Error {
public:
    explicit FoundationModelsSentinelPlannerError(FoundationModelsSentinelPlannerAvailability reason)
        : Error("modelUnavailable"), reason(reason) {}
    FoundationModelsSentinelPlannerAvailability reason;
};

// Turns one sentence of the user into a draft intent through the on-device language model. The
// result authorises nothing and names no exact target; sleep or shutdown pass only when the
// user's own words ask for them. Nothing of the request or answer is kept.
class FoundationModelsSentinelPlanner {
public:
    static const std::string& instructions();
    static const platform::GenerationSchema& schema();

    // Throws FoundationModelsSentinelPlannerError when the model is unavailable (no session is
    // opened), and passes every error of the model or of reading its content through.
    SentinelPlanningIntent interpret(platform::LanguageModelService& model, const std::string& requestText) const;

    // The same without blocking the main loop while the model generates: exactly one of the two
    // runs, on the main loop, with the intent or with what the call above would have thrown.
    void interpret(platform::LanguageModelService& model, const std::string& requestText,
                   std::function<void(SentinelPlanningIntent)> onIntent,
                   std::function<void(std::exception_ptr)> onFailure) const;

private:
    // Throws FoundationModelsSentinelPlannerError when the model cannot be used.
    static std::unique_ptr<platform::LanguageModelSession> openSession(platform::LanguageModelService& model);
    // Reads the generated content into an intent; throws the decoding failure.
    static SentinelPlanningIntent intentFrom(const JSONValue& content, const std::string& requestText);
};

}  // namespace zolvat
