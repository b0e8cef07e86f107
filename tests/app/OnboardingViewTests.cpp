/*
 * Drives the onboarding sheet through the node tree it renders: a test builds the view, finds
 * nodes by identifier, presses them, then reads the step or the events. The view's callbacks all
 * append to one shared list, so the order of completing, closing and opening settings is checked
 * as well as the fact of each. A node tree shows the step it was built for, so the tests ask for
 * the body again after a press that changes the step.
 */
#include "app/OnboardingView.hpp"

#include <gtest/gtest.h>

#include "app/settings/SettingsView.hpp"
#include "base/UserDefaults.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "ui/Query.hpp"

namespace zolvat {
namespace {

class OnboardingViewTests : public ::testing::Test {
protected:
    OnboardingView make(bool reduceMotion = false) {
        // The lambdas capture the fixture, so a view must not outlive its test. The settings
        // callback reads the stored tab when it runs, which lets the event show whether the tab
        // was written before settings was asked to open.
        return OnboardingView([this](bool presented) { events.push_back(presented ? "presented" : "closed"); },
                              [this] { events.push_back("completed"); }, defaults,
                              [this] { events.push_back("settings " + defaults.stringForKey(SettingsView::kSelectedTabKey).value_or("")); },
                              reduceMotion);
    }
    static bool shows(const ui::Node& body, const char* identifier) {
        return ui::findByIdentifier(body, identifier) != nullptr;
    }
    // Stands in for the Return key by pressing the node that holds the default-action shortcut.
    // The body passed in must contain one, as the result is dereferenced directly.
    static void pressReturn(const ui::Node& body) {
        ui::press(*ui::findNode(body, [](const ui::Node& n) { return n.property("keyboardShortcut") == "defaultAction"; }));
    }

    testing::TemporaryDirectory folder;
    // Declared after the folder because members are initialised in order and the path comes from
    // it.
    UserDefaults defaults{folder.path() / "defaults.json"};
    std::vector<std::string> events;
};

TEST_F(OnboardingViewTests, ReturnWalksTheStepsOneByOneAndFinishesOnTheLast) {
    OnboardingView view = make();
    for (int step = 0; step < 5; ++step) {
        ui::Node body = view.body();
        ASSERT_EQ(view.currentStep(), step);
        EXPECT_EQ(ui::node(body, "onboarding.title").text, OnboardingView::steps()[step].title);
        EXPECT_EQ(ui::node(body, "onboarding.icon").symbol, OnboardingView::steps()[step].icon);
        EXPECT_EQ(shows(body, "onboarding.back"), step > 0);
        EXPECT_TRUE(shows(body, "onboarding.skip"));
        EXPECT_EQ(shows(body, "onboarding.next"), step < 4);
        EXPECT_EQ(shows(body, "onboarding.getStarted"), step == 4);
        EXPECT_EQ(shows(body, "onboarding.openHardwareSettings"), step == 3);
        // Only the current step's dot is in the accent colour.
        const auto& dots = ui::node(body, "onboarding.dots").children;
        ASSERT_EQ(dots.size(), 5u);
        for (int dot = 0; dot < 5; ++dot) {
            EXPECT_EQ(dots[dot].property("fill"), dot == step ? "accent" : "secondary@0.3");
        }
        // Still empty on arriving at step 4: the presses on steps 0 to 3 only advance, and the
        // fifth one completes and then closes.
        EXPECT_TRUE(events.empty());
        pressReturn(body);
    }
    EXPECT_EQ(events, (std::vector<std::string>{"completed", "closed"}));

    OnboardingView back = make();
    ui::press(ui::node(back.body(), "onboarding.next"));
    ui::press(ui::node(back.body(), "onboarding.back"));
    EXPECT_EQ(back.currentStep(), 0);
}

TEST_F(OnboardingViewTests, SkipFinishesAtOnceCompletingBeforeClosing) {
    OnboardingView view = make();
    ui::press(ui::node(view.body(), "onboarding.skip"));
    EXPECT_EQ(events, (std::vector<std::string>{"completed", "closed"}));
    EXPECT_EQ(ui::node(view.body(), "onboarding.skip").property("style"), "link");
}

TEST_F(OnboardingViewTests, HardwareSettingsOpenOnTheThermalTabAndTheSheetStays) {
    defaults.set(SettingsView::kSelectedTabKey, JSONValue("Audio"));
    OnboardingView view = make();
    for (int step = 0; step < OnboardingView::kHardwareStep; ++step) ui::press(ui::node(view.body(), "onboarding.next"));
    ui::Node body = view.body();
    EXPECT_EQ(ui::node(body, "onboarding.title").text, "Optional Hardware Helper");
    const ui::Node& button = ui::node(body, "onboarding.openHardwareSettings");
    EXPECT_EQ(button.text, "Open Hardware Settings");
    EXPECT_EQ(button.symbol, "gearshape.2");
    ui::press(button);
    // An event of "settings Audio" would mean that settings was opened before the tab was stored.
    // The list holding nothing else shows that the sheet was neither completed nor closed.
    EXPECT_EQ(events, std::vector<std::string>{"settings Thermal"});
    EXPECT_EQ(view.currentStep(), OnboardingView::kHardwareStep);
}

TEST_F(OnboardingViewTests, ReducedMotionTurnsTheStepAnimationOff) {
    EXPECT_EQ(make(false).body().children.at(0).property("animation"), "default");
    EXPECT_EQ(make(true).body().children.at(0).property("animation"), "none");
}

}  // namespace
}  // namespace zolvat
