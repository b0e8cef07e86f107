/*
 * Checks how an area and a description become one model request and how the answer becomes a list
 * of questions. The fake model records each request and returns the content set beforehand; with
 * none set, asking it throws.
 */
#include "app/support/SupportIntelligenceAdvisor.hpp"

#include <gtest/gtest.h>

#include "tests/support/FakeLanguageModelService.hpp"

namespace zolvat {
namespace {

JSONValue answer(const char* first, const char* second, const char* third) {
    return JSONValue(JSONObject{{"first", JSONValue(first)}, {"second", JSONValue(second)}, {"third", JSONValue(third)}});
}

TEST(SupportIntelligenceAdvisorTests, SendsOnlyTheAreaAndDescriptionUnderTheFixedInstructions) {
    testing::FakeLanguageModelService model;
    model.content = answer("A?", "B?", "C?");
    SupportIntelligenceAdvisor advisor;
    EXPECT_EQ(advisor.suggestQuestions(model, "Missions", "line one\nline two"),
              (std::vector<std::string>{"A?", "B?", "C?"}));
    // An empty description is still sent, with its label and nothing after it; refusing one is
    // left to the caller.
    EXPECT_EQ(advisor.suggestQuestions(model, "Missions", ""), (std::vector<std::string>{"A?", "B?", "C?"}));
    ASSERT_EQ(model.requests.size(), 2u);
    EXPECT_EQ(model.sessionsOpened, 2);
    EXPECT_EQ(model.requests[0].prompt, "Issue area: Missions\nUser description: line one\nline two");
    EXPECT_EQ(model.requests[1].prompt, "Issue area: Missions\nUser description: ");
    EXPECT_EQ(model.requests[0].instructions, SupportIntelligenceAdvisor::instructions());
    // The first sentence has 67 characters; the line break and the "A" of the next line make 69.
    // This pins the opening and the break without repeating the whole text.
    EXPECT_EQ(model.requests[0].instructions.substr(0, 69),
              "You help a person describe a Zolvat macOS problem to human support.\nA");
    EXPECT_EQ(model.requests[0].instructions.back(), '.');
    EXPECT_TRUE(model.requests[0].includeSchemaInPrompt);
    EXPECT_EQ(model.requests[0].schemaName, "GeneratedSupportQuestions");
}

TEST(SupportIntelligenceAdvisorTests, TrimsQuestionsAndDropsBlankOnes) {
    testing::FakeLanguageModelService model;
    SupportIntelligenceAdvisor advisor;
    // The middle answer is nothing but white space and disappears once trimmed, so three answers
    // give two questions, still in order.
    model.content = answer("  Which mission?\n", " \n ", "When did it stop?");
    EXPECT_EQ(advisor.suggestQuestions(model, "Area", "text"),
              (std::vector<std::string>{"Which mission?", "When did it stop?"}));
    model.content = answer("", " ", "\n");
    EXPECT_TRUE(advisor.suggestQuestions(model, "Area", "text").empty());
}

TEST(SupportIntelligenceAdvisorTests, FailuresPassThroughWithNoPartialResult) {
    SupportIntelligenceAdvisor advisor;
    platform::NoLanguageModelService none;
    EXPECT_THROW(advisor.suggestQuestions(none, "Area", "text"), platform::LanguageModelError);

    testing::FakeLanguageModelService model;
    EXPECT_THROW(advisor.suggestQuestions(model, "Area", "text"), platform::LanguageModelError);
    // Two usable questions without the third property are refused as a whole: the caller gets
    // either a complete answer or an exception.
    model.content = JSONValue(JSONObject{{"first", JSONValue("A?")}, {"second", JSONValue("B?")}});
    EXPECT_THROW(advisor.suggestQuestions(model, "Area", "text"), platform::LanguageModelError);
}

}  // namespace
}  // namespace zolvat
