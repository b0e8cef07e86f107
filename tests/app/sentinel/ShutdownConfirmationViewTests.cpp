/*
 * Checks the countdown sentence, including its singular and its floor at zero, and that each
 * button calls its own callback.
 */
#include "app/sentinel/ShutdownConfirmationView.hpp"

#include <gtest/gtest.h>

#include "ui/Query.hpp"

namespace zolvat {
namespace {

TEST(ShutdownConfirmationViewTests, ShowsTheSecondsLeftAndAnswersWithItsButtons) {
    struct Case {
        std::int64_t remaining;
        const char* shown;
    };
    // The value 1 takes the singular "second", while -2, a deadline already past, is shown as 0
    // with the plural.
    for (Case c : {Case{60, "This computer shuts down in 60 seconds."}, Case{1, "This computer shuts down in 1 second."},
                   Case{-2, "This computer shuts down in 0 seconds."}}) {
        EXPECT_EQ(ShutdownConfirmationView::countdownText(c.remaining), c.shown);
    }
    std::vector<std::string> answers;
    // Each callback adds its own word, so the final list proves which button called which, and
    // that neither fired twice.
    ShutdownConfirmationView view{42, [&] { answers.push_back("cancel"); }, [&] { answers.push_back("shutDown"); }};
    const ui::Node body = view.body();
    EXPECT_EQ(ui::node(body, "shutdownConfirmation.countdown").text, "This computer shuts down in 42 seconds.");
    EXPECT_EQ(ui::node(body, "shutdownConfirmation.cancel").property("keyboardShortcut"), "cancelAction");
    ui::press(ui::node(body, "shutdownConfirmation.cancel"));
    ui::press(ui::node(body, "shutdownConfirmation.shutDown"));
    EXPECT_EQ(answers, (std::vector<std::string>{"cancel", "shutDown"}));
}

}  // namespace
}  // namespace zolvat
