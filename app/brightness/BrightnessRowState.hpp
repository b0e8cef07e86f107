#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/brightness/DisplayBrightnessMonitoring.hpp"
#include "ui/View.hpp"

namespace zolvat {

// The outcome of a row's last commit or test. The menu and cockpit rows word it differently.
enum class BrightnessRowFeedback { verified, applied, restoredFailure, unsafeFailure };
using MenuBrightnessFeedback = BrightnessRowFeedback;
using BrightnessControlFeedback = BrightnessRowFeedback;

// What one brightness row keeps between draws: the slider's draft, whether a drag is under way,
// the last result, and the reading it last saw (to follow changes made elsewhere).
struct BrightnessRowState {
    double draftValue = 0;
    bool isAdjusting = false;
    std::optional<BrightnessRowFeedback> feedback;
    double lastSeenReading = 0;
};

// The behaviour both brightness rows share. Nothing is written while the user drags: a drag
// commits its draft once, at release, through the monitor's read-back transaction.
namespace brightnessRow {

// The row state of each display, kept by the view that builds the rows, so a row keeps its
// draft and result when the readings are rebuilt.
class States {
public:
    // The display's state; a reading that changed since the last draw moves a resting draft.
    std::shared_ptr<BrightnessRowState> stateFor(const DisplayBrightnessReading& reading);

private:
    std::map<std::uint64_t, std::shared_ptr<BrightnessRowState>> states_;
};

BrightnessRowFeedback feedbackFor(const BrightnessControlTransactionResult& result, bool isTest);
// A release commits the draft, never below the display's lowest lit value.
void editingChanged(DisplayBrightnessMonitoring& monitor, const DisplayBrightnessReading& reading, BrightnessRowState& state,
                    bool editing);
void testControl(DisplayBrightnessMonitoring& monitor, std::uint64_t displayID, BrightnessRowState& state);
void readingChanged(BrightnessRowState& state, double value);

// The value the title shows: the draft during a drag, the reading at rest.
double shownValue(const BrightnessRowState& state, const DisplayBrightnessReading& reading);
// Percent rounded half away from zero, as a plain integer ("13").
std::string percentNumber(double value);
// "Display 2 brightness".
std::string title(int displayIndex);
std::string feedbackColour(BrightnessRowFeedback feedback);
// The slider over the draft in steps of 0.01 (or of one level, where the display's are coarser),
// told to assistive technology in percent. It reaches
// from the display's lowest lit value to full: no gesture switches a panel off. A display lit at
// one level only has nothing to change, and its slider is disabled.
ui::Node slider(const std::shared_ptr<BrightnessRowState>& state, int displayIndex, const DisplayBrightnessReading& reading,
                std::function<void(bool)> editingChanged);
// Whether the display is lit at one level only, so that its brightness cannot be changed.
bool hasOneLitLevel(const DisplayBrightnessReading& reading);
// The line under a disabled slider saying why, for a display lit at one level only.
ui::Node oneLitLevelCaption();

}  // namespace brightnessRow

// What the menu's and the cockpit's brightness rows have in common: their fields and actions.
class BrightnessRowView : public ui::View {
public:
    BrightnessRowView(int displayIndex, DisplayBrightnessReading reading, DisplayBrightnessMonitoring& monitor,
                      std::shared_ptr<BrightnessRowState> state)
        : displayIndex_(displayIndex), reading_(reading), monitor_(&monitor), state_(std::move(state)) {}

    void editingChanged(bool editing) const { brightnessRow::editingChanged(*monitor_, reading_, *state_, editing); }
    void testControl() const { brightnessRow::testControl(*monitor_, reading_.id, *state_); }
    void readingChanged(double value) const { brightnessRow::readingChanged(*state_, value); }

protected:
    int displayIndex_;
    DisplayBrightnessReading reading_;
    DisplayBrightnessMonitoring* monitor_;
    std::shared_ptr<BrightnessRowState> state_;
};

}  // namespace zolvat
