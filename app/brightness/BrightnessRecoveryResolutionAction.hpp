#pragma once

#include <functional>
#include <memory>

#include "ui/View.hpp"

namespace zolvat {

class DisplayBrightnessMonitoring;

// The review button for stale automatic-brightness recovery evidence of an earlier session: after
// the user confirms that every display is comfortable, the evidence is archived without touching
// a display and the owner re-runs its dimming policy. Shows nothing unless there is such evidence
// and no display is held dimmed.
class BrightnessRecoveryResolutionAction final : public ui::View {
public:
    // `showingConfirmation` is the owner's, so the alert survives redraws; none starts a new one.
    BrightnessRecoveryResolutionAction(DisplayBrightnessMonitoring& monitor, std::function<void()> reapplyPolicy,
                                       std::shared_ptr<bool> showingConfirmation = nullptr);

    ui::Node body() const override;
    bool isAvailable() const;
    void confirm() const;
    bool showingConfirmation() const { return *showingConfirmation_; }

private:
    DisplayBrightnessMonitoring* monitor_;
    std::function<void()> reapplyPolicy_;
    std::shared_ptr<bool> showingConfirmation_;
};

}  // namespace zolvat
