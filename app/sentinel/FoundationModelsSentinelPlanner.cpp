/*
 * Asks the on-device language model to sort one user request into a title, a target description,
 * an evidence family and an action, returned as a SentinelPlanningIntent. Both interpret overloads
 * follow one path: openSession checks availability and opens a session with fixed instructions,
 * the session answers against schema(), and intentFrom reads the answer. The answer counts as a
 * proposal: the title is filtered and shortened, enumerations must match known names, and the
 * action passes a guard that also sees the user's words. Failures leave the blocking overload as
 * exceptions and the other through onFailure.
 */
#include "app/sentinel/FoundationModelsSentinelPlanner.hpp"

#include "base/Unicode.hpp"
#include "core/sentinel/SentinelPlanningActionGuard.hpp"

namespace zolvat {

using platform::LanguageModelError;
using platform::LanguageModelUnavailableReason;

const std::string& FoundationModelsSentinelPlanner::instructions() {
    static const std::string text =
        "Interpret the user's Mission Sentinel request into the provided schema.\n"
        "Select only a supported deterministic evidence family.\n"
        "Never claim that work is complete, never invent an application or path,\n"
        "and never weaken or bypass user approval. A shutdown request is only a\n"
        "request for later explicit authorization, never an executable command.\n"
        "Words such as \"success\", \"without error\", or \"copied correctly\" require\n"
        "a later trusted exit status, manifest verification, or connector status;\n"
        "application termination alone is not proof of success.";
    return text;
}

// The property names here are the ones intentFrom looks up, and the listed choices are the texts
// fromString has to recognise. Renaming one side alone turns the model's answers into decoding
// failures.
const platform::GenerationSchema& FoundationModelsSentinelPlanner::schema() {
    static const platform::GenerationSchema value{
        "GeneratedSentinelIntent",
        "A non-executable interpretation of a Zolvat Mission Sentinel request",
        {
            {"title", "A short human-readable mission title", {}, {}},
            {"targetDescription",
             "The app, process, file, transfer, or connector the user referred to; never invent a path",
             {},
             {}},
            {"conditionFamily",
             {},
             {"processExit", "fileStable", "transferManifest", "externalSignal"},
             "The supported kind of deterministic completion evidence"},
            {"requestedAction",
             {},
             {"finishMission", "finishMissionAndNotify", "sleepSystem", "requestShutdown"},
             "The action requested after deterministic verification"},
        },
    };
    return value;
}

// Control and format characters are dropped, and those that are also whitespace leave one space
// behind. "Copy\r\nfiles" becomes "Copy files": \r adds the space, and \n finds the line already
// ending in one.
std::string FoundationModelsSentinelPlanner::boundedTitle(std::string_view generated) {
    std::string line;
    // There is no increment here because nextScalar moves index past the scalar it decodes.
    for (std::size_t index = 0; index < generated.size();) {
        char32_t scalar = Unicode::nextScalar(generated, index);
        if (Unicode::isControl(scalar) || Unicode::isFormat(scalar)) {
            // A line break of two characters is still one space.
            if (Unicode::isWhitespaceOrNewline(scalar) && !line.ends_with(' ')) line += ' ';
            continue;
        }
        Unicode::appendUTF8(line, scalar);
    }
    // Trimming comes before the cut so that leading spaces use up none of the byte limit, and
    // again after it because the cut can fall right behind a space.
    line = Unicode::trimmingWhitespacesAndNewlines(line);
    return Unicode::trimmingWhitespacesAndNewlines(Unicode::prefixWithinUTF8Bytes(line, kMaximumTitleBytes));
}

namespace {

// Content that is no object, an absent property and a property of another type all end in the same
// decoding failure. An empty string passes.
const std::string& stringProperty(const JSONValue& content, const std::string& name) {
    const JSONValue* value = content.isObject() ? content.find(name) : nullptr;
    if (!value || !value->isString()) {
        throw LanguageModelError(LanguageModelError::Case::decodingFailure, "Missing string property \"" + name + "\"");
    }
    return value->asString();
}

// The two enumerations read back only their exact case names.
template <class E>
E enumerationProperty(const JSONValue& content, const std::string& name, const char* typeName) {
    const std::string& text = stringProperty(content, name);
    if (auto value = fromString<E>(text)) return *value;
    throw LanguageModelError(LanguageModelError::Case::decodingFailure,
                             "Unexpected value \"" + text + "\" for " + typeName);
}

// Any reason without a case of its own reads as modelNotReady, so a reason added to the platform
// still gives an answer.
FoundationModelsSentinelPlannerAvailability mapped(LanguageModelUnavailableReason reason) {
    switch (reason) {
        case LanguageModelUnavailableReason::deviceNotEligible:
            return FoundationModelsSentinelPlannerAvailability::deviceNotEligible;
        case LanguageModelUnavailableReason::appleIntelligenceNotEnabled:
            return FoundationModelsSentinelPlannerAvailability::appleIntelligenceNotEnabled;
        default: return FoundationModelsSentinelPlannerAvailability::modelNotReady;
    }
}

}  // namespace

// The instructions enter when the session is made, while the user's text goes in later as the
// request, so the two stay separate.
std::unique_ptr<platform::LanguageModelSession> FoundationModelsSentinelPlanner::openSession(
    platform::LanguageModelService& model) {
    auto availability = model.availability();
    if (!availability.isAvailable) throw FoundationModelsSentinelPlannerError(mapped(availability.reason));
    return model.makeSession(instructions());
}

SentinelPlanningIntent FoundationModelsSentinelPlanner::interpret(platform::LanguageModelService& model,
                                                                  const std::string& requestText) const {
    auto session = openSession(model);
    return intentFrom(session->respond(requestText, schema(), true), requestText);
}

void FoundationModelsSentinelPlanner::interpret(platform::LanguageModelService& model, const std::string& requestText,
                                                std::function<void(SentinelPlanningIntent)> onIntent,
                                                std::function<void(std::exception_ptr)> onFailure) const {
    std::unique_ptr<platform::LanguageModelSession> session;
    try {
        session = openSession(model);
    } catch (...) {
        // Opening the session fails synchronously, so in this case onFailure runs before interpret
        // returns. The return keeps the second callback from running too.
        onFailure(std::current_exception());
        return;
    }
    session->respondAsynchronously(
        requestText, schema(), true,
        [requestText, onIntent = std::move(onIntent), onFailure](JSONValue content, std::exception_ptr failure) {
            if (failure) return onFailure(failure);
            // The intent is read inside the try but delivered outside it. An exception thrown by
            // onIntent itself is therefore not caught here and cannot lead to onFailure running as
            // well.
            SentinelPlanningIntent intent;
            try {
                intent = intentFrom(content, requestText);
            } catch (...) {
                return onFailure(std::current_exception());
            }
            onIntent(std::move(intent));
        });
}

// The first property that is missing or unreadable throws, so callers never receive a half-filled
// intent.
SentinelPlanningIntent FoundationModelsSentinelPlanner::intentFrom(const JSONValue& content,
                                                                   const std::string& requestText) {
    SentinelPlanningIntent intent;
    intent.title = boundedTitle(stringProperty(content, "title"));
    intent.targetDescription = stringProperty(content, "targetDescription");
    intent.conditionFamily =
        enumerationProperty<SentinelConditionFamily>(content, "conditionFamily", "GeneratedConditionFamily");
    auto proposed = enumerationProperty<SentinelAction>(content, "requestedAction", "GeneratedSentinelAction");
    // The guard compares against the original request, not the generated title or target, because
    // the model wrote those itself.
    intent.requestedAction = SentinelPlanningActionGuard::permittedAction(proposed, requestText);
    return intent;
}

}  // namespace zolvat
