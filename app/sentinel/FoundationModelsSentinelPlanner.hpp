#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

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
    // The most of the model's title that is kept: what a mission's name may hold.
    static constexpr std::size_t kMaximumTitleBytes = 120;
    // The model's title as the draft keeps it: it becomes the mission's name, the receipt's and
    // the notification's text, so it is one line without control or format characters (a tab or
    // a line break reads as a space), trimmed, and cut to kMaximumTitleBytes on a character.
    static std::string boundedTitle(std::string_view generated);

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
