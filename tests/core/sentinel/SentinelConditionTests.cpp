/*
 * Covers the conditions a sentinel plan can wait for, and how they and the plans around them are
 * stored as JSON. A condition is one of several cases and is coded as an object with a single case
 * key, whose payload sits under "_0". Limits belong to construction: make raises a short quiet
 * period, while decoding keeps the stored number. Records that contain conditions are tested by
 * round trip and by the members they leave out or refuse.
 */
#include "core/sentinel/SentinelCondition.hpp"

#include "core/sentinel/AuthorizedSentinelPlan.hpp"
#include "core/sentinel/SentinelPlanDraft.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace zolvat {
namespace {

TEST(SentinelConditionTests, AFileConditionWaitsAtLeastOneSecond) {
    const URL file = URL::fileURLWithPath("/tmp/render.mov");
    struct Case {
        double given, stored;
    };
    // NaN has to end as 1.0 too. std::max(1.0, x) gives that, because it keeps its first argument
    // when the comparison is false; with the arguments swapped, NaN would be stored.
    for (const Case& c : {Case{0.25, 1.0}, Case{std::nan(""), 1.0}, Case{1.0, 1.0}, Case{30.5, 30.5}}) {
        EXPECT_EQ(SentinelFileCondition::make(file, c.given, std::nullopt, std::nullopt).quietPeriod, c.stored) << c.given;
    }
}

TEST(SentinelConditionTests, ConditionsOfDifferentCasesAreNeverEqual) {
    SentinelExternalSignal signal{"com.mervadon.zolvat.shortcut", "render", "done"};
    SentinelCondition external{SentinelCondition::ExternalSignal{signal}};
    SentinelCondition transfer{SentinelCondition::TransferComplete{
        SentinelTransferCondition{URL::fileURLWithPath("/tmp"), {}, false}}};
    // A condition built separately from the same signal is equal, so the inequality below comes
    // from the case and not from object identity.
    EXPECT_EQ(external, (SentinelCondition{SentinelCondition::ExternalSignal{signal}}));
    EXPECT_NE(external, transfer);
}

TEST(SentinelConditionTests, ConditionsRoundTripUnderTheirCaseKey) {
    SentinelProcessIdentity process{412, URL::fileURLWithPath("/usr/bin/make"), Date(1000),
                                    SentinelProcessCompletionRequirement::successfulExit};
    SentinelTransferCondition transfer{URL::fileURLWithPath("/Volumes/Backup"),
                                       {SentinelTransferItem{"a/b.mov", 12, std::string(64, 'a')},
                                        SentinelTransferItem{"c.txt", 0, std::nullopt}},
                                       true};
    // One condition of each case, with optional members both present and absent: one transfer item
    // has a digest and the other has none. The file condition must stay second, since it is picked
    // by index below.
    std::vector<SentinelCondition> conditions{
        {SentinelCondition::ProcessExited{process}},
        {SentinelCondition::FileStable{SentinelFileCondition::make(URL::fileURLWithPath("/tmp/x"), 5, 10, std::nullopt)}},
        {SentinelCondition::TransferComplete{transfer}},
        {SentinelCondition::ExternalSignal{SentinelExternalSignal{"com.mervadon.zolvat.shortcut", "render", "done"}}},
    };
    for (const auto& condition : conditions) {
        // Wrapping the condition in a clause sends the identifier through the same round trip.
        SentinelConditionClause clause{UUID::random(), condition};
        EXPECT_EQ(decodeJSON<SentinelConditionClause>(encodeJSON(clause)), clause);
    }
    JSONValue fileJSON = encodeToJSONValue(conditions[1]);
    ASSERT_NE(fileJSON.asObject().find("fileStable"), nullptr);
    const JSONValue& payload = *fileJSON.asObject().find("fileStable")->asObject().find("_0");
    // An absent digest is left out of the payload, not written as null.
    EXPECT_EQ(payload.asObject().find("expectedSHA256"), nullptr);
}

TEST(SentinelConditionTests, DecodingFillsTheRequirementAndKeepsTheStoredQuietPeriod) {
    auto identity = decodeJSON<SentinelProcessIdentity>(
        R"({"processIdentifier":7,"executableURL":"file:///bin/sh","startedAt":10})");
    // The requirement is missing from the text, so the weaker terminationObserved is filled in.
    // Encoding then writes it out, so the text gains a member it did not have before.
    EXPECT_EQ(identity.completionRequirement, SentinelProcessCompletionRequirement::terminationObserved);
    EXPECT_NE(encodeJSON(identity).find("\"completionRequirement\":\"terminationObserved\""), std::string::npos);

    auto file = decodeJSON<SentinelFileCondition>(R"({"fileURL":"file:///tmp/x","quietPeriod":0.25})");
    // The minimum of one second is applied by make alone. Code that reads a stored condition can
    // therefore meet a shorter quiet period.
    EXPECT_EQ(file.quietPeriod, 0.25);
}

TEST(SentinelConditionTests, AConditionNeedsExactlyOneCaseKey) {
    // The first text has two known cases, the second has none, and both give the same error. The
    // payloads of the first are empty objects, yet the complaint is about the number of keys, so
    // the keys are counted before a payload is read.
    for (const char* text : {R"({"fileStable":{"_0":{}},"externalSignal":{"_0":{}}})", R"({"somethingElse":{}})"}) {
        try {
            decodeJSON<SentinelCondition>(text);
            FAIL() << text;
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.kind(), DecodingError::Case::typeMismatch);
            EXPECT_EQ(error.debugDescription(), "Invalid number of keys found, expected one.");
        }
    }
    // Unknown keys beside the one case are ignored; a missing payload is a missing key.
    auto signal = decodeJSON<SentinelCondition>(
        R"({"x":1,"externalSignal":{"y":2,"_0":{"connectorIdentifier":"c","signalIdentifier":"s","expectedValue":"v"}}})");
    // The unknown x beside the case and y inside it do not count as keys, so exactly one case
    // remains.
    EXPECT_EQ(signal.family(), SentinelConditionFamily::externalSignal);
    EXPECT_THROW(decodeJSON<SentinelCondition>(R"({"externalSignal":{}})"), DecodingError);
}

TEST(SentinelConditionTests, PlanRecordsCodeTheirOptionalMembersAndRefuseUnknownActions) {
    SentinelConditionClause clause{UUID::random(), SentinelCondition{SentinelCondition::ExternalSignal{
                                                       SentinelExternalSignal{"c", "s", "v"}}}};
    // The title has spaces at both ends, and the equality below requires them to survive coding.
    AuthorizedSentinelPlan plan{UUID::random(), UUID::random(), " Render ", {clause},
                                SentinelAction::finishMission, Date(10), Date(20), std::nullopt};
    std::string text = encodeJSON(plan);
    // A plan without approval has no such member in its text, and decoding must read that absence
    // back as nullopt.
    EXPECT_EQ(text.find("actionApproval"), std::string::npos);
    EXPECT_EQ(decodeJSON<AuthorizedSentinelPlan>(text), plan);
    // The approval is for sleepSystem while the plan finishes a mission. The codec stores both as
    // they are and does not compare them.
    plan.actionApproval = SentinelActionApproval{UUID::random(), SentinelAction::sleepSystem, Date(5), Date(6)};
    EXPECT_EQ(decodeJSON<AuthorizedSentinelPlan>(encodeJSON(plan)), plan);

    // An empty list of conditions decodes, so a draft can be stored before it has any.
    auto draft = decodeJSON<SentinelPlanDraft>(R"({"title":"t","conditions":[],"requestedAction":"sleepSystem"})");
    EXPECT_TRUE(draft.conditions.empty());
    // Action names must match in full: sleep is not accepted for sleepSystem.
    EXPECT_THROW(decodeJSON<SentinelPlanningIntent>(
                     R"({"title":"t","targetDescription":"d","conditionFamily":"fileStable","requestedAction":"sleep"})"),
                 DecodingError);
}

}  // namespace
}  // namespace zolvat
