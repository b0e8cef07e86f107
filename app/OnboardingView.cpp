/*
 * Builds the first-run introduction as a tree of UI nodes, one step at a time from a fixed list.
 * The body reads the current step and draws its icon, texts, progress dots and buttons; Back and
 * Next move the step counter that the body and the buttons share, so the next drawing shows
 * another page. Skip and the last page's button run the same finishing action, which reports
 * completion and then closes the sheet. The hardware page adds a button that leads into Settings.
 */
#include "app/OnboardingView.hpp"

#include <algorithm>

#include "app/settings/SettingsView.hpp"
#include "base/LocalizedStrings.hpp"
#include "base/UserDefaults.hpp"

namespace zolvat {

using ui::Node;

// The texts are kept in English and serve as lookup keys, translated only when drawn, so rewording
// one here also changes its key. kHardwareStep is a position in this list and has to follow when
// entries move.
const std::array<OnboardingView::Step, 5>& OnboardingView::steps() {
    static const std::array<Step, 5> kSteps{{
        {"bolt.fill", "Welcome to Zolvat",
         "Prevent idle system sleep during a bounded mission. Closed-display behavior depends on your Mac, power "
         "source, displays, and macOS configuration."},
        {"menubar.rectangle", "Find Zolvat in Your Menu Bar",
         "Zolvat lives in your menu bar. Click the icon to toggle sleep prevention on or off, and see your current "
         "status at a glance."},
        {"wand.and.stars", "Smart Automation",
         "Set up rules to automatically keep your Mac awake — while apps are running, on a schedule, during "
         "downloads, or when devices are nearby."},
        {"fan", "Optional Hardware Helper",
         "Zolvat works without privileged access. In signed direct builds, Settings can install the embedded "
         "optional helper for independently qualified sensor readings. macOS requests approval, and Zolvat manages "
         "health, restart, and removal."},
        {"mic.fill", "Works with Siri",
         "Try saying: \"Hey Siri, start a Zolvat mission\" or \"Hey Siri, what's my Mac's thermal status?\" Zolvat "
         "also works with Shortcuts for bounded automations.",
         "terminal"},
    }};
    return kSteps;
}

// Tells a reworded title by comparing the lookup's result with its key. For the last step, "Works
// with Siri" coming back unchanged keeps mic.fill, while any other wording shows terminal. A step
// without a second icon skips the comparison.
std::string OnboardingView::shownIcon(const Step& step) {
    if (step.rewordedIcon != nullptr && localizedString(step.title) != step.title) return step.rewordedIcon;
    return step.icon;
}

// The callbacks may be empty, as they are tested before each call. `defaults` is kept by reference
// and must outlive the view and the button actions made from it.
OnboardingView::OnboardingView(std::function<void(bool)> setPresented, std::function<void()> onComplete,
                               UserDefaults& defaults, std::function<void()> openSettings, bool reduceMotion)
    : setPresented_(std::move(setPresented)),
      onComplete_(std::move(onComplete)),
      defaults_(defaults),
      openSettings_(std::move(openSettings)),
      reduceMotion_(reduceMotion) {}

// Captures copies of both callbacks, so the action does not depend on the view still being there
// when the button is pressed.
std::function<void()> OnboardingView::finishAction() const {
    // Completion first, then the sheet closes.
    return [onComplete = onComplete_, setPresented = setPresented_] {
        if (onComplete) onComplete();
        if (setPresented) setPresented(false);
    };
}

Node OnboardingView::buttonRow() const {
    const int step = *currentStep_;
    const int last = static_cast<int>(steps().size()) - 1;
    // The copy refers to the same counter, so a press changes the step that the next body() reads.
    auto current = currentStep_;
    Node row = ui::HStack({});
    if (step >= 1) {
        row.add(ui::Button(localizedString("Back"), [current] { *current = std::max(0, *current - 1); })
                    .id("onboarding.back"));
    }
    row.add(ui::Button(localizedString("Skip"), finishAction()).id("onboarding.skip").set("style", "link"));
    row.add(ui::Spacer());
    if (step < last) {
        // The limit is applied to the counter's value at the press, not to the step drawn. Two
        // quick presses on step 3 give 4 and then min(4, 5) = 4, which keeps the index valid for
        // steps().at() in body(). Back stops at 0 in the same way.
        row.add(ui::Button(localizedString("Next"), [current, last] { *current = std::min(last, *current + 1); })
                    .id("onboarding.next")
                    .set("keyboardShortcut", "defaultAction"));
    } else {
        row.add(ui::Button(localizedString("Get Started"), finishAction())
                    .id("onboarding.getStarted")
                    .set("keyboardShortcut", "defaultAction"));
    }
    return row;
}

Node OnboardingView::body() const {
    const int step = *currentStep_;
    // at() throws for an index outside the list, so the counter has to stay between 0 and 4.
    const Step& shown = steps().at(static_cast<std::size_t>(step));

    Node stack = ui::VStack({}, 24);
    stack.set("alignment", "center").set("padding", "32").set("maxWidth", "infinity").set("minHeight", "sheet");
    // Step changes are animated unless the person asked for reduced motion.
    stack.set("animation", reduceMotion_ ? "none" : "default");
    stack.add(ui::Spacer());
    stack.add(ui::Image(shownIcon(shown)).id("onboarding.icon").font("system.48").foreground("accent").set("height", "60"));
    stack.add(ui::Text(localizedString(shown.title)).id("onboarding.title").font("title2.bold"));
    stack.add(ui::Text(localizedString(shown.description))
                  .id("onboarding.description")
                  .font("body")
                  .foreground("secondary")
                  .set("multilineTextAlignment", "center")
                  .set("maxWidth", "330")
                  .set("minHeight", "72")
                  .set("frameAlignment", "top"));
    if (step == kHardwareStep) {
        // A local reference lets the action capture the settings store itself instead of this
        // view.
        UserDefaults& defaults = defaults_;
        auto openSettings = openSettings_;
        Node button = ui::Button(localizedString("Open Hardware Settings"), [&defaults, openSettings] {
            // The tab is stored before Settings opens, so that the window can come up on the
            // thermal page. The introduction stays on its current step.
            defaults.set(SettingsView::kSelectedTabKey, JSONValue(toString(SettingsTab::thermal)));
            if (openSettings) openSettings();
        });
        button.symbol = "gearshape.2";
        stack.add(std::move(button).id("onboarding.openHardwareSettings"));
    }
    stack.add(ui::Spacer());

    Node dots = ui::HStack({}, 8);
    for (std::size_t index = 0; index < steps().size(); ++index) {
        Node dot = ui::Group({});
        // One dot per step, with only the current one in the accent colour: on step 2 the third
        // dot is lit.
        dot.set("shape", "circle")
            .set("width", "8")
            .set("height", "8")
            .set("fill", static_cast<int>(index) == step ? "accent" : "secondary@0.3");
        dots.add(std::move(dot));
    }
    stack.add(std::move(dots).id("onboarding.dots"));
    stack.add(buttonRow());

    // Scrolling keeps the buttons reachable when long translations or large text make the page
    // taller than the sheet.
    Node scroll = ui::Container(ui::NodeKind::scroll, {}, {std::move(stack)});
    scroll.id("onboarding")
        .set("axis", "vertical")
        .set("showsIndicators", "true")
        .set("minWidth", "420")
        .set("minHeight", "460")
        .set("idealWidth", "460")
        .set("idealHeight", "520");
    return scroll;
}

}  // namespace zolvat
