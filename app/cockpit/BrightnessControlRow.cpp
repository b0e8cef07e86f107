/*
 * Builds one display's brightness row for the cockpit as a tree of ui nodes. `body` starts with
 * the title line, then offers either a slider or a test button depending on whether the reading is
 * qualified, and ends with the latest feedback if there is one. The wording and icon of that
 * feedback are chosen here, while slider, percentage and colour come from the `brightnessRow`
 * helpers.
 */
#include "app/cockpit/BrightnessControlRow.hpp"

#include "base/LocalizedStrings.hpp"

namespace zolvat {

using ui::Node;

std::string BrightnessControlRow::title(BrightnessControlFeedback feedback) {
    switch (feedback) {
        case BrightnessControlFeedback::verified: return localizedString("Control verified; original brightness restored");
        case BrightnessControlFeedback::applied: return localizedString("Brightness applied and verified");
        case BrightnessControlFeedback::restoredFailure: return localizedString("Change rejected; original brightness restored");
        case BrightnessControlFeedback::unsafeFailure:
            return localizedString("Restoration could not be verified; control has been locked");
    }
    // The switch has no default, so a new enumerator needs its own case or its result line gets an
    // empty text.
    return {};
}

std::string BrightnessControlRow::symbol(BrightnessControlFeedback feedback) {
    switch (feedback) {
        case BrightnessControlFeedback::verified:
        case BrightnessControlFeedback::applied: return "checkmark.circle.fill";
        case BrightnessControlFeedback::restoredFailure: return "arrow.uturn.backward.circle.fill";
        case BrightnessControlFeedback::unsafeFailure: return "exclamationmark.octagon.fill";
    }
    return {};
}

Node BrightnessControlRow::titleRow() const {
    Node percent = ui::Text(brightnessRow::percentNumber(brightnessRow::shownValue(*state_, reading_)) + "%");
    // Digits of equal width keep the number from shifting sideways while it changes.
    percent.font("subheadline.monospacedDigit").foreground("secondary");
    return ui::HStack({ui::Label(brightnessRow::title(displayIndex_), "sun.max").font("subheadline.semibold"), ui::Spacer(),
                       std::move(percent)});
}

Node BrightnessControlRow::body() const {
    Node row = ui::VStack({titleRow()}, 9);
    row.set("alignment", "leading").set("padding.vertical", "4");
    // The callbacks capture a copy of the row because the nodes may outlive this object; capturing
    // `this` could leave them dangling.
    auto view = *this;
    auto caption = [](const char* text) { return ui::Text(localizedString(text)).font("caption").foreground("secondary"); };
    if (reading_.isControlQualified) {
        row.add(brightnessRow::slider(state_, displayIndex_, reading_, [view](bool editing) { view.editingChanged(editing); }));
        row.add(caption("Control verified for this session · every change is read back"));
        if (brightnessRow::hasOneLitLevel(reading_)) row.add(brightnessRow::oneLitLevelCaption());
    } else {
        Node test = ui::Button(localizedString("Test brightness control"), [view] { view.testControl(); });
        test.symbol = "checkmark.shield";
        test.set("style", "bordered");
        row.add(std::move(test));
        row.add(caption("Makes a brief 3% change, verifies it, then restores and verifies the current value."));
    }
    // Outside the branch above, so a failed test is reported even while the display is still
    // unqualified.
    if (state_->feedback) {
        Node result = ui::Label(title(*state_->feedback), symbol(*state_->feedback));
        result.font("caption").foreground(brightnessRow::feedbackColour(*state_->feedback));
        row.add(std::move(result));
    }
    return row;
}

}  // namespace zolvat
