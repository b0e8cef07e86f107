#pragma once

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
};

}  // namespace zolvat
