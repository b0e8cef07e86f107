#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/LanguageModelService.hpp"

namespace zolvat::testing {

// A language model that answers with scripted content and records what it was asked.
class FakeLanguageModelService final : public platform::LanguageModelService {
public:
    struct Request {
        std::string instructions;
        std::string prompt;
        std::string schemaName;
        bool includeSchemaInPrompt = false;
    };

    platform::LanguageModelAvailability availabilityValue = platform::LanguageModelAvailability::available();
    // The content every response returns; when unset, responses fail with `generationFailed`.
    std::optional<JSONValue> content;
    std::vector<Request> requests;
    int sessionsOpened = 0;

    platform::LanguageModelAvailability availability() const override { return availabilityValue; }
    std::unique_ptr<platform::LanguageModelSession> makeSession(const std::string& instructions) override;
};

}  // namespace zolvat::testing
