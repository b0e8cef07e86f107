/*
 * Builds a review button and its confirmation alert while stale recovery evidence can be resolved.
 * The buttons work through a shared flag that body() copies into the alert at each draw;
 * confirming also asks the monitor to resolve the issue.
 */
#include "app/brightness/BrightnessRecoveryResolutionAction.hpp"

#include "app/brightness/DisplayBrightnessMonitoring.hpp"
#include "base/LocalizedStrings.hpp"

namespace zolvat {

using ui::Node;

// The monitor is kept by address, here and in the copies held by button handlers, so it must
// outlive them all.
BrightnessRecoveryResolutionAction::BrightnessRecoveryResolutionAction(DisplayBrightnessMonitoring& monitor,
                                                                       std::function<void()> reapplyPolicy,
                                                                       std::shared_ptr<bool> showingConfirmation)
    : monitor_(&monitor),
      reapplyPolicy_(std::move(reapplyPolicy)),
      showingConfirmation_(showingConfirmation ? std::move(showingConfirmation) : std::make_shared<bool>(false)) {}

// Other kinds of recovery issue do not count, and a single display under automatic ownership is
// enough to hide the action.
bool BrightnessRecoveryResolutionAction::isAvailable() const {
    auto& fields = monitor_->fields();
    const auto& issue = fields.recoveryIssue.value();
    return fields.automaticOwnership.value().empty() &&
           (issue == AutomaticBrightnessRecoveryIssue::previousBoot || issue == AutomaticBrightnessRecoveryIssue::invalidJournal);
}

// The policy is re-applied only after the monitor reports success; an empty callback is allowed.
void BrightnessRecoveryResolutionAction::confirm() const {
    if (monitor_->resolveRecoveryIssue() && reapplyPolicy_) reapplyPolicy_();
}

Node BrightnessRecoveryResolutionAction::body() const {
    // An empty group keeps the owner's layout unchanged.
    if (!isAvailable()) return ui::Group({});
    auto showing = showingConfirmation_;
    // The handler keeps a copy because a click can come after this view is gone; the copy shares
    // the same flag.
    auto view = *this;
    Node review = ui::Button(localizedString("Review brightness recovery…"), [showing] { *showing = true; });
    review.id("brightness.recovery.review");
    Node alert = ui::Container(
        ui::NodeKind::alert, localizedString("Resolve previous brightness recovery"),
        {ui::Text(localizedString("Continue only if every connected display is already at a comfortable brightness. Zolvat "
                                  "will archive the stale recovery evidence and will not change brightness.")),
         ui::Button(localizedString("Cancel"), [showing] { *showing = false; }).set("role", "cancel"),
         ui::Button(localizedString("I Confirm & Archive"),
                    [showing, view] {
                        *showing = false;
                        view.confirm();
                    })
             .set("role", "destructive")});
    alert.isPresented = *showingConfirmation_;
    return ui::Group({std::move(review), std::move(alert.id("brightness.recovery.alert"))});
}

}  // namespace zolvat
