/*
 * Runs the planner against a fake language model to check how a generated answer becomes a
 * sentinel intent, and which error comes out when it cannot. Each test sets the fake's
 * availability or content, calls interpret(), and then reads the intent or the error. Where
 * sessions or requests are counted, every case makes its own fake, so nothing recorded carries
 * over.
 */
#include "app/sentinel/FoundationModelsSentinelPlanner.hpp"

#include <gtest/gtest.h>

#include "tests/support/FakeLanguageModelService.hpp"

namespace zolvat {
namespace {

using Availability = FoundationModelsSentinelPlannerAvailability;
using platform::LanguageModelAvailability;
using platform::LanguageModelError;
using platform::LanguageModelUnavailableReason;

// The family and action are raw strings, so a test can also pass names that the planner has to
// refuse.
JSONValue content(const char* family, const char* action, const char* target = "the render") {
    return JSONValue(JSONObject{{"title", JSONValue("Render")},
                                {"targetDescription", JSONValue(target)},
                                {"conditionFamily", JSONValue(family)},
                                {"requestedAction", JSONValue(action)}});
}

TEST(FoundationModelsSentinelPlannerTests, AnUnavailableModelMapsItsReasonAndOpensNoSession) {
    // The reason "other" has no availability of its own and is reported as modelNotReady.
    const std::pair<LanguageModelUnavailableReason, Availability> cases[] = {
        {LanguageModelUnavailableReason::deviceNotEligible, Availability::deviceNotEligible},
        {LanguageModelUnavailableReason::appleIntelligenceNotEnabled, Availability::appleIntelligenceNotEnabled},
        {LanguageModelUnavailableReason::modelNotReady, Availability::modelNotReady},
        {LanguageModelUnavailableReason::other, Availability::modelNotReady},
    };
    for (auto [reason, expected] : cases) {
        testing::FakeLanguageModelService model;
        model.availabilityValue = LanguageModelAvailability::unavailable(reason);
        try {
            FoundationModelsSentinelPlanner().interpret(model, "watch the render");
            // Reached only if interpret() did not throw. FAIL() returns from the test function, so
            // the remaining cases are skipped as well.
            FAIL();
        } catch (const FoundationModelsSentinelPlannerError& error) {
            EXPECT_EQ(error.reason, expected);
        }
        EXPECT_EQ(model.sessionsOpened, 0);
    }
}

TEST(FoundationModelsSentinelPlannerTests, ReadsTheIntentAndLetsTheGuardDecideTheAction) {
    struct Row {
        const char* proposed;
        const char* request;
        SentinelAction expected;
    };
    // The guard can lower the proposed action to what the request asks for: a proposed shutdown
    // becomes a notification when the text only says to notify. It does not raise one: a proposed
    // finishMission stays, though the request mentions sleep.
    for (const Row& row : std::vector<Row>{
             {"requestShutdown", "tell me when the render is done, notify me", SentinelAction::finishMissionAndNotify},
             {"sleepSystem", "when the render ends, then sleep", SentinelAction::sleepSystem},
             {"finishMission", "when the render ends, then sleep", SentinelAction::finishMission},
         }) {
        testing::FakeLanguageModelService model;
        // The empty target is passed on as an empty description; interpret() does not refuse it.
        model.content = content("processExit", row.proposed, "");
        auto intent = FoundationModelsSentinelPlanner().interpret(model, row.request);
        EXPECT_EQ(intent.requestedAction, row.expected) << row.request;
        EXPECT_EQ(intent.title, "Render");
        EXPECT_EQ(intent.targetDescription, "");
        EXPECT_EQ(intent.conditionFamily, SentinelConditionFamily::processExit);
        ASSERT_EQ(model.requests.size(), 1u);
        EXPECT_EQ(model.requests[0].prompt, row.request);
        EXPECT_EQ(model.requests[0].instructions, FoundationModelsSentinelPlanner::instructions());
        EXPECT_TRUE(model.requests[0].includeSchemaInPrompt);
    }
    // Pins the length of the instructions, so an edit that adds or drops a character has to be
    // made here too.
    EXPECT_EQ(FoundationModelsSentinelPlanner::instructions().size(), 540u);
}

// The title becomes the mission's name, the receipt's and the notification's text.
TEST(FoundationModelsSentinelPlannerTests, TheModelsTitleIsOneBoundedLineWithoutControlCharacters) {
    const std::string accented = "\xC3\xA9";  // two bytes
    // The limit is 120 bytes. A tab or a CR LF pair becomes one space and the ends are trimmed,
    // while ESC, DEL and U+200B vanish without a space, which leaves "[31m" as plain text. With
    // 119 letters, a two-byte character would end at byte 121 and is dropped whole; " tail" is cut
    // after its space, which is then trimmed, leaving 119.
    const struct {
        std::string generated;
        std::string kept;
    } cases[]{
        {"Render\tfinished", "Render finished"},
        {"  Render\r\nfinished \n", "Render finished"},
        {"Ren\x1B[31mder\u200B\x7F", "Ren[31mder"},
        {std::string(200, 'r'), std::string(120, 'r')},
        {std::string(119, 'r') + accented, std::string(119, 'r')},  // never half a character
        {std::string(119, 'r') + " tail", std::string(119, 'r')},
        {"\t\u200B", ""},  // nothing left: the draft's validation refuses it
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.generated);
        EXPECT_EQ(FoundationModelsSentinelPlanner::boundedTitle(test.generated), test.kept);
    }
    // The same bounding has to apply to a title that arrives through interpret(), not only to a
    // direct call.
    testing::FakeLanguageModelService model;
    model.content = content("processExit", "finishMission");
    model.content->asObject().set("title", JSONValue("Render\tfinished"));
    EXPECT_EQ(FoundationModelsSentinelPlanner().interpret(model, "watch the render").title, "Render finished");
}

TEST(FoundationModelsSentinelPlannerTests, RefusesCaseNamesThatDifferInCapitalisation) {
    testing::FakeLanguageModelService model;
    model.content = content("FileStable", "finishMission");
    try {
        FoundationModelsSentinelPlanner().interpret(model, "watch");
        FAIL();
    } catch (const LanguageModelError& error) {
        EXPECT_EQ(error.kind(), LanguageModelError::Case::decodingFailure);
        EXPECT_STREQ(error.what(), "Unexpected value \"FileStable\" for GeneratedConditionFamily");
    }
    // The family is spelled correctly this time, so the action's name is what causes the error.
    model.content = content("fileStable", "SleepSystem");
    EXPECT_THROW(FoundationModelsSentinelPlanner().interpret(model, "watch"), LanguageModelError);
    // With no content set the fake has no answer to give, and the caller sees the same error type
    // as for an unreadable one.
    model.content.reset();
    EXPECT_THROW(FoundationModelsSentinelPlanner().interpret(model, "watch"), LanguageModelError);
}

}  // namespace
}  // namespace zolvat
