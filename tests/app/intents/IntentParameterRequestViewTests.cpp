/*
 * Drives the window that asks for a missing intent parameter by finding its nodes by identifier
 * and typing, choosing or pressing as a user would. The view reports through a callback, either
 * with the text given or with nothing when cancelled. Tests call body() again for each lookup, so
 * that a node reflects what has been entered since.
 */
#include "app/intents/IntentParameterRequestView.hpp"

#include <gtest/gtest.h>

#include "ui/Query.hpp"

namespace zolvat {
namespace {

// The empty list of options makes this a typed value, and the range decides when OK is enabled.
// 1440 minutes are 24 hours.
const IntentParameterRequest kMinutes{"Set Awake Timer", "minutes", "Minutes", "Please provide a value for Minutes.",
                                      "Whole number, 1 to 1440", {}, WholeNumberRange{1, 1440}};

TEST(IntentParameterRequestViewTests, ShowsTheRequestAndAnswersOnceWithTheValueOrNothing) {
    // A list rather than a single value, so that a second answer from the same view would show.
    std::vector<std::optional<std::string>> answers;
    IntentParameterRequestView view(kMinutes, [&](std::optional<std::string> value) { answers.push_back(value); });
    EXPECT_TRUE(ui::showsText(ui::node(view.body(), "intentParameter.request"), "Please provide a value for Minutes."));
    EXPECT_TRUE(ui::showsText(ui::node(view.body(), "intentParameter.kind"), "Whole number, 1 to 1440"));
    EXPECT_FALSE(ui::node(view.body(), "intentParameter.ok").enabled);  // nothing typed yet

    // Spaces alone do not count as a value.
    ui::enterText(ui::node(view.body(), "intentParameter.value"), "  ");
    EXPECT_FALSE(ui::node(view.body(), "intentParameter.ok").enabled);
    ui::enterText(ui::node(view.body(), "intentParameter.value"), "45");
    ui::press(ui::node(view.body(), "intentParameter.ok"));
    EXPECT_TRUE(view.isAnswered());
    view.cancel();  // the window closing afterwards answers nothing more
    EXPECT_EQ(answers, (std::vector<std::optional<std::string>>{"45"}));

    // Adds to the same list, so the size of 2 below means one answer from each view.
    IntentParameterRequestView cancelled(kMinutes, [&](std::optional<std::string> value) { answers.push_back(value); });
    ui::press(ui::node(cancelled.body(), "intentParameter.cancel"));
    EXPECT_EQ(answers.back(), std::nullopt);
    EXPECT_EQ(answers.size(), 2u);
}

// OK is enabled only for a value the intent takes: a whole number, as the intent reads one, within
// the range the window itself names.
TEST(IntentParameterRequestViewTests, OkTakesOnlyANumberTheIntentAccepts) {
    struct Case {
        const char* typed;
        bool enabled;
    };
    // Both ends of the range are accepted and their outer neighbours refused. Spaces are not
    // trimmed: "45" would pass, but " 45" and "45 " do not.
    const Case cases[] = {{"0", false},   {"1", true},     {"1440", true}, {"1441", false}, {"-5", false},
                          {" 45", false}, {"45 ", false}, {"4.5", false}, {"forty", false}, {"", false}};
    for (const Case& c : cases) {
        std::optional<std::string> answer;
        IntentParameterRequestView view(kMinutes, [&](std::optional<std::string> value) { answer = value; });
        ui::enterText(ui::node(view.body(), "intentParameter.value"), c.typed);
        EXPECT_EQ(ui::node(view.body(), "intentParameter.ok").enabled, c.enabled) << "'" << c.typed << "'";
        // Should the action run all the same, a refused value answers nothing.
        ui::node(view.body(), "intentParameter.ok").action();
        EXPECT_EQ(answer.has_value(), c.enabled) << "'" << c.typed << "'";
    }
}

TEST(IntentParameterRequestViewTests, AnEntityIsChosenFromItsOptions) {
    // With options and no range, the value is picked, not typed, so OK needs no input first.
    IntentParameterRequest profile{"Set Energy Profile", "profile", "Energy Profile",
                                   "Please provide a value for Energy Profile.", "One of the energy profiles",
                                   {"quiet", "balanced"}};
    std::optional<std::string> answer;
    IntentParameterRequestView view(profile, [&](std::optional<std::string> value) { answer = value; });
    EXPECT_TRUE(ui::node(view.body(), "intentParameter.ok").enabled);  // the first is chosen
    ui::choose(ui::node(view.body(), "intentParameter.value"), "balanced");
    ui::press(ui::node(view.body(), "intentParameter.ok"));
    // The answer is the option's identifier, in the form the request listed it.
    EXPECT_EQ(answer, "balanced");
}

}  // namespace
}  // namespace zolvat
