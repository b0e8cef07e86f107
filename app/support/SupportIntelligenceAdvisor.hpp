#pragma once

#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "platform/LanguageModelService.hpp"

namespace zolvat {

// Asks the on-device language model for three follow-up questions that help a person describe a
// problem to human support. Only the issue area's title and the person's description reach the
// model: no evidence, log, setting or file.
class SupportIntelligenceAdvisor {
public:
    // In the wording of the platform the program runs on.
    static std::string instructions();
    static platform::GenerationSchema schema();
    static std::string prompt(const std::string& issueArea, const std::string& description);

    // The questions, trimmed, blank ones dropped, in order. Whatever the model or the reading of
    // its content throws passes to the caller unchanged.
    std::vector<std::string> suggestQuestions(platform::LanguageModelService& model, const std::string& issueArea,
                                              const std::string& description) const;

    // The same without blocking the main loop while the model generates: exactly one of the two
    // runs, on the main loop.
    void suggestQuestions(platform::LanguageModelService& model, const std::string& issueArea,
                          const std::string& description,
                          std::function<void(std::vector<std::string>)> onQuestions,
                          std::function<void(std::exception_ptr)> onFailure) const;

private:
    // The three questions of the generated content, trimmed, blank ones dropped.
    static std::vector<std::string> questionsFrom(const JSONValue& content);
};

}  // namespace zolvat
