#include "app/intents/IntentParameterRequestView.hpp"

#include <gtest/gtest.h>

#include "ui/Query.hpp"

namespace zolvat {
namespace {

const IntentParameterRequest kMinutes{"Set Awake Timer", "minutes", "Minutes", "Please provide a value for Minutes.",
                                      "Whole number, 1 to 1440", {}};

TEST(IntentParameterRequestViewTests, ShowsTheRequestAndAnswersOnceWithTheValueOrNothing) {
    std::vector<std::optional<std::string>> answers;
    IntentParameterRequestView view(kMinutes, [&](std::optional<std::string> value) { answers.push_back(value); });
    EXPECT_TRUE(ui::showsText(ui::node(view.body(), "intentParameter.request"), "Please provide a value for Minutes."));
    EXPECT_TRUE(ui::showsText(ui::node(view.body(), "intentParameter.kind"), "Whole number, 1 to 1440"));
    EXPECT_FALSE(ui::node(view.body(), "intentParameter.ok").enabled);  // nothing typed yet

    ui::enterText(ui::node(view.body(), "intentParameter.value"), "  ");
    EXPECT_FALSE(ui::node(view.body(), "intentParameter.ok").enabled);
    ui::enterText(ui::node(view.body(), "intentParameter.value"), "45");
    ui::press(ui::node(view.body(), "intentParameter.ok"));
    EXPECT_TRUE(view.isAnswered());
    view.cancel();  // the window closing afterwards answers nothing more
    EXPECT_EQ(answers, (std::vector<std::optional<std::string>>{"45"}));

    IntentParameterRequestView cancelled(kMinutes, [&](std::optional<std::string> value) { answers.push_back(value); });
    ui::press(ui::node(cancelled.body(), "intentParameter.cancel"));
    EXPECT_EQ(answers.back(), std::nullopt);
    EXPECT_EQ(answers.size(), 2u);
}

TEST(IntentParameterRequestViewTests, AnEntityIsChosenFromItsOptions) {
    IntentParameterRequest profile{"Set Energy Profile", "profile", "Energy Profile",
                                   "Please provide a value for Energy Profile.", "One of the energy profiles",
                                   {"quiet", "balanced"}};
    std::optional<std::string> answer;
    IntentParameterRequestView view(profile, [&](std::optional<std::string> value) { answer = value; });
    EXPECT_TRUE(ui::node(view.body(), "intentParameter.ok").enabled);  // the first is chosen
    ui::choose(ui::node(view.body(), "intentParameter.value"), "balanced");
    ui::press(ui::node(view.body(), "intentParameter.ok"));
    EXPECT_EQ(answer, "balanced");
}

}  // namespace
}  // namespace zolvat
