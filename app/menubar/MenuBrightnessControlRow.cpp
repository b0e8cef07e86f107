/*
 * Builds one display's brightness row as a UI node and turns the last result into its text and
 * icon. The body stacks a title line, then a slider or a test button depending on whether the
 * reading is qualified, then any feedback. User actions go back through a copy of the row.
 */
#include "app/menubar/MenuBrightnessControlRow.hpp"

#include "base/LocalizedStrings.hpp"

namespace zolvat {

using ui::Node;

std::string MenuBrightnessControlRow::title(MenuBrightnessFeedback feedback) {
    switch (feedback) {
        case MenuBrightnessFeedback::verified: return localizedString("Control verified; original brightness restored");
        case MenuBrightnessFeedback::applied: return localizedString("Brightness applied and read back");
        case MenuBrightnessFeedback::restoredFailure: return localizedString("Change refused; original brightness restored");
        case MenuBrightnessFeedback::unsafeFailure: return localizedString("Control locked after an unsafe rollback failure");
    }
    // Reached only by a value outside the four enumerators, which yields empty text.
    return {};
}

std::string MenuBrightnessControlRow::symbol(MenuBrightnessFeedback feedback) {
    switch (feedback) {
        // Shares the icon of the case below, so only the title tells a passed test from an applied
        // change.
        case MenuBrightnessFeedback::verified:
        case MenuBrightnessFeedback::applied: return "checkmark.shield.fill";
        case MenuBrightnessFeedback::restoredFailure: return "arrow.uturn.backward.circle.fill";
        case MenuBrightnessFeedback::unsafeFailure: return "exclamationmark.triangle.fill";
    }
    return {};
}

Node MenuBrightnessControlRow::titleRow() const {
    Node percent = ui::Text(brightnessRow::percentNumber(brightnessRow::shownValue(*state_, reading_)) + "%");
    percent.font("caption.monospacedDigit").foreground("secondary");
    return ui::HStack({ui::Text(brightnessRow::title(displayIndex_)).font("caption"), ui::Spacer(), std::move(percent)});
}

Node MenuBrightnessControlRow::body() const {
    Node row = ui::VStack({titleRow()}, 6);
    row.set("alignment", "leading");
    // The handlers capture this copy rather than `this`, so they stay valid if they run after the
    // row object is gone.
    auto view = *this;
    if (reading_.isControlQualified) {
        row.add(brightnessRow::slider(state_, displayIndex_, reading_, [view](bool editing) { view.editingChanged(editing); }));
        if (brightnessRow::hasOneLitLevel(reading_)) row.add(brightnessRow::oneLitLevelCaption());
    } else {
        Node test = ui::Button(localizedString("Test brightness control"), [view] { view.testControl(); });
        test.symbol = "checkmark.shield";
        test.set("style", "bordered").set("controlSize", "small");
        row.add(std::move(test));
    }
    // Sits outside the branch above, so a result shows under the slider and the test button alike.
    if (state_->feedback) {
        Node result = ui::Label(title(*state_->feedback), symbol(*state_->feedback));
        result.font("caption2").foreground(brightnessRow::feedbackColour(*state_->feedback));
        row.add(std::move(result));
    }
    return row;
}

}  // namespace zolvat
