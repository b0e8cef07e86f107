/*
 * Turns an issue area and a person's description into follow-up questions through one exchange
 * with a language model. Both forms of suggestQuestions open a session with the same instructions,
 * send the same prompt and schema, and pass the returned JSON through questionsFrom. They differ
 * only in how the result comes back: one returns or throws, the other calls one of two handlers.
 * The schema serves twice, as the shape asked of the model and as the list of properties read back
 * from its answer.
 */
#include "app/support/SupportIntelligenceAdvisor.hpp"

#include "base/LocalizedStrings.hpp"
#include "base/Unicode.hpp"

namespace zolvat {

using platform::GenerationSchema;
using platform::LanguageModelError;

// The first line names the platform, so that the model answers for the one the person uses; the
// rest holds for every platform.
std::string SupportIntelligenceAdvisor::instructions() {
    return localizedString("You help a person describe a Zolvat macOS problem to human support.") + "\n" +
        "Ask exactly three concise, neutral, factual questions in the person's language.\n"
        "Never request passwords, tokens, serial numbers, file contents, names, email\n"
        "addresses, MQTT credentials, paths, or personal data. Never claim a diagnosis.\n"
        "You cannot see logs, cannot select attachments, and cannot send anything.";
}

// The property names are also the keys questionsFrom looks up, and their order here is the order
// of the questions returned. A property added here is therefore both requested and required in the
// answer.
GenerationSchema SupportIntelligenceAdvisor::schema() {
    return GenerationSchema{
        "GeneratedSupportQuestions",
        localizedString("Three concise troubleshooting questions for a Mac app support request"),
        {
            {"first", "A short factual troubleshooting question", {}, {}},
            {"second", "A second short factual troubleshooting question", {}, {}},
            {"third", "A third short factual troubleshooting question", {}, {}},
        },
    };
}

std::string SupportIntelligenceAdvisor::prompt(const std::string& issueArea, const std::string& description) {
    return "Issue area: " + issueArea + "\nUser description: " + description;
}

std::vector<std::string> SupportIntelligenceAdvisor::suggestQuestions(platform::LanguageModelService& model,
                                                                      const std::string& issueArea,
                                                                      const std::string& description) const {
    // A new session per call: nothing of one request carries over to the next.
    auto session = model.makeSession(instructions());
    return questionsFrom(session->respond(prompt(issueArea, description), schema(), true));
}

void SupportIntelligenceAdvisor::suggestQuestions(platform::LanguageModelService& model, const std::string& issueArea,
                                                  const std::string& description,
                                                  std::function<void(std::vector<std::string>)> onQuestions,
                                                  std::function<void(std::exception_ptr)> onFailure) const {
    // Declared outside the try block so that only the opening of the session is guarded by it and
    // the session can still be used below.
    std::unique_ptr<platform::LanguageModelSession> session;
    try {
        session = model.makeSession(instructions());
    } catch (...) {
        // Runs before this function returns, unlike a failed request, which is reported through
        // the callback below.
        onFailure(std::current_exception());
        return;
    }
    // The callback owns its two handlers and captures neither this object nor the arguments, since
    // questionsFrom is static and the answer may arrive after this function has returned.
    session->respondAsynchronously(
        prompt(issueArea, description), schema(), true,
        [onQuestions = std::move(onQuestions), onFailure](JSONValue content, std::exception_ptr failure) {
            if (failure) return onFailure(failure);
            std::vector<std::string> questions;
            try {
                questions = questionsFrom(content);
            } catch (...) {
                return onFailure(std::current_exception());
            }
            // Kept outside the try block: an exception thrown by onQuestions must not lead to a
            // call of onFailure as well.
            onQuestions(std::move(questions));
        });
}

// Works in two passes: every schema property must first be present as a string, and only then are
// the texts trimmed and blank ones dropped. With " Since when? ", "" and "Which version?" the
// result holds two questions; without "third" the whole answer is refused, however good the others
// are. Three blank strings give an empty list, not an error.
std::vector<std::string> SupportIntelligenceAdvisor::questionsFrom(const JSONValue& content) {
    std::vector<std::string> read;
    const GenerationSchema questionsSchema = schema();
    for (const auto& property : questionsSchema.properties) {
        // Content that is not an object takes the same path as a missing property, so it fails on
        // the first name.
        const JSONValue* value = content.isObject() ? content.find(property.name) : nullptr;
        if (!value || !value->isString()) {
            throw LanguageModelError(LanguageModelError::Case::decodingFailure,
                                     "Missing string property \"" + property.name + "\"");
        }
        read.push_back(value->asString());
    }
    std::vector<std::string> questions;
    for (const auto& question : read) {
        std::string trimmed = Unicode::trimmingWhitespacesAndNewlines(question);
        if (!trimmed.empty()) questions.push_back(std::move(trimmed));
    }
    return questions;
}

}  // namespace zolvat
