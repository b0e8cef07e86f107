#include "app/brightness/BrightnessRowState.hpp"

#include <algorithm>
#include <cmath>

#include "base/LocalizedStrings.hpp"

namespace zolvat::brightnessRow {

std::shared_ptr<BrightnessRowState> States::stateFor(const DisplayBrightnessReading& reading) {
    auto& state = states_[reading.id];
    if (!state) {
        state = std::make_shared<BrightnessRowState>();
        state->draftValue = reading.value;
        state->lastSeenReading = reading.value;
    } else if (state->lastSeenReading != reading.value) {
        state->lastSeenReading = reading.value;
        readingChanged(*state, reading.value);
    }
    return state;
}

BrightnessRowFeedback feedbackFor(const BrightnessControlTransactionResult& result, bool isTest) {
    if (const auto* failure = result.failure()) {
        return failure->restored ? BrightnessRowFeedback::restoredFailure : BrightnessRowFeedback::unsafeFailure;
    }
    return isTest ? BrightnessRowFeedback::verified : BrightnessRowFeedback::applied;
}

void editingChanged(DisplayBrightnessMonitoring& monitor, const DisplayBrightnessReading& shown, BrightnessRowState& state,
                    bool editing) {
    state.isAdjusting = editing;
    if (editing) return;
    const std::uint64_t displayID = shown.id;
    // The slider stops at the lowest lit value; a draft below it (a panel found dark) lights it.
    const double target = std::max(state.draftValue, shown.lowestLitValue);
    // The monitor refuses a display without a service as an unsafe failure, without writing.
    state.feedback = feedbackFor(monitor.setBrightness(displayID, target), false);
    // The thumb shows what the display has now: a refused value was rolled back, an accepted one
    // may have been clamped. A reading unchanged by the commit would not move the draft later.
    const auto& readings = monitor.fields().readings.value();
    const auto reading = std::find_if(readings.begin(), readings.end(), [&](const auto& r) { return r.id == displayID; });
    if (reading != readings.end()) state.draftValue = reading->value;
}

void testControl(DisplayBrightnessMonitoring& monitor, std::uint64_t displayID, BrightnessRowState& state) {
    state.feedback = feedbackFor(monitor.qualifyControl(displayID), true);
}

void readingChanged(BrightnessRowState& state, double value) {
    if (!state.isAdjusting) state.draftValue = value;
}

double shownValue(const BrightnessRowState& state, const DisplayBrightnessReading& reading) {
    return state.isAdjusting ? state.draftValue : reading.value;
}

std::string percentNumber(double value) { return std::to_string(std::lround(value * 100)); }

std::string title(int displayIndex) {
    return localizedFormat("Display %@ brightness", {std::to_string(displayIndex)});
}

std::string feedbackColour(BrightnessRowFeedback feedback) {
    switch (feedback) {
        case BrightnessRowFeedback::verified:
        case BrightnessRowFeedback::applied: return "green";
        case BrightnessRowFeedback::restoredFailure: return "orange";
        case BrightnessRowFeedback::unsafeFailure: return "red";
    }
    return "secondary";
}

bool hasOneLitLevel(const DisplayBrightnessReading& reading) { return reading.isLitAtOneLevelOnly(); }

ui::Node oneLitLevelCaption() {
    return ui::Text(localizedString("This display is lit at one level only: there is no brightness to change."))
        .font("caption")
        .foreground("secondary");
}

ui::Node slider(const std::shared_ptr<BrightnessRowState>& state, int displayIndex, const DisplayBrightnessReading& reading,
                std::function<void(bool)> editingChanged) {
    // The title line above names the display; the slider carries the name only for assistive technology.
    const bool oneLevel = hasOneLitLevel(reading);
    ui::Node slider = ui::Slider({}, state->draftValue, oneLevel ? 0 : reading.lowestLitValue, 1,
                                 [state](double value) { state->draftValue = value; });
    // A panel of few levels moves a level at a time: a hundredth of it would be read back as the
    // level it had, and a key or a notch of the wheel would never leave it.
    slider.step = std::max(0.01, reading.brightnessStep);
    slider.enabled = !oneLevel;
    slider.onEditingChanged = std::move(editingChanged);
    slider.label(title(displayIndex)).set("accessibilityValue", localizedFormat("%@ percent", {percentNumber(state->draftValue)}));
    return slider;
}

}  // namespace zolvat::brightnessRow
