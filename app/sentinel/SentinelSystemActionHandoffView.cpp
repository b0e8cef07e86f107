/*
 * Turns the controller's current handoff into a block of nodes for the screen and into one
 * sentence for places that only need to tell of it. Both read the controller anew at each call and
 * take the seconds from the same helper, so they agree for the same moment. The full block follows
 * the handoff's state, from countdown through the wait for macOS to the way it ended, while the
 * pending form lets it through only as long as the controller reports a pending action.
 */
#include "app/sentinel/SentinelSystemActionHandoffView.hpp"

#include <chrono>

#include "app/ZolvatController.hpp"
#include "app/sentinel/MissionSentinelDraftCard.hpp"
#include "base/LocalizedStrings.hpp"

namespace zolvat {

using ui::Node;

// The countdown has a meaning only in countingDown; any other state gives 0, whatever
// countdownEndsAt still holds.
std::int64_t SentinelSystemActionHandoffView::remainingCountdownSeconds(const SentinelSystemActionHandoff& handoff,
                                                                        Date now) {
    if (handoff.state != SentinelSystemActionHandoffState::countingDown) return 0;
    const Seconds left = timeBetween(now, handoff.countdownEndsAt);
    // Written as a negated comparison so that a time that is not a number also ends here, together
    // with zero and a moment already past.
    if (!(left > Seconds(0))) return 0;
    // Rounds up, so 27.2 s left shows as 28 and 0.1 s as 1; 0 appears only once the countdown has
    // run out.
    return std::chrono::ceil<std::chrono::seconds>(left).count();
}

std::optional<std::string> SentinelSystemActionHandoffView::pendingSentence(const ZolvatController& controller,
                                                                           Date now) {
    auto pending = controller.pendingSystemAction();
    if (!pending) return std::nullopt;
    const bool sleeps = pending->action == SentinelAction::sleepSystem;
    // A requested action has no countdown left to quote, so its sentences carry no number.
    if (pending->stage == PendingSystemActionStage::requested) {
        return localizedString(sleeps ? "The Mac is going to sleep for the finished sentinel."
                                      : "The Mac shuts down for the finished sentinel once its prompt is answered.");
    }
    // Relies on a pending action implying that a coordinator exists: the optional is dereferenced
    // here without a check of its own.
    std::int64_t seconds = remainingCountdownSeconds(controller.systemActionCoordinator().value()->handoff(), now);
    return localizedFormat(sleeps ? "The Mac goes to sleep in %@ s for the finished sentinel."
                                  : "The Mac shuts down in %@ s for the finished sentinel.",
                           {std::to_string(seconds)});
}

std::optional<Node> SentinelSystemActionHandoffView::pendingBody() const {
    if (!controller_.hasPendingSystemAction()) return std::nullopt;
    return body();
}

std::optional<Node> SentinelSystemActionHandoffView::body() const {
    const auto& coordinator = controller_.systemActionCoordinator().value();
    if (!coordinator) return std::nullopt;
    // The button's handler captures this pointer by value and not the view, so the view may be
    // gone when the button is pressed; the controller may not.
    ZolvatController* controller = &controller_;
    Node block = ui::VStack({}, 8);
    block.set("alignment", "leading").set("accessibilityElement", "contain").id(prefix_ + ".system-action-handoff");
    const SentinelSystemActionHandoff& handoff = coordinator->handoff();
    // Built on demand, because the countdown offers it unconditionally, the wait for macOS only
    // while cancelling is possible, and the ended states not at all.
    auto cancelButton = [&] {
        Node cancel = ui::Button(localizedString("Cancel system action"),
                                 [controller] { controller->cancelPendingSystemAction(); });
        cancel.set("role", "cancel").set("keyboardShortcut", "cancelAction").id(prefix_ + ".cancel-system-action");
        return cancel;
    };
    switch (handoff.state) {
        case SentinelSystemActionHandoffState::countingDown:
        case SentinelSystemActionHandoffState::executionReady: {
            // In executionReady the helper returns 0, so the block reads zero seconds while the
            // action can still be cancelled.
            std::int64_t seconds = remainingCountdownSeconds(handoff, controller_.systemActionNow().value());
            std::string text = localizedString("%lld seconds remaining. You can still cancel; no system action has been "
                                               "requested.");
            // Each translation must keep "%lld", since the number is put in by finding that text
            // and replacing its four characters.
            text.replace(text.find("%lld"), 4, std::to_string(seconds));
            block.add(ui::Label(localizedString("System action countdown"), "timer")
                          .font("headline")
                          .id(prefix_ + ".system-action-countdown"));
            block.add(ui::Text(MissionSentinelDraftCard::completionActionLabel(handoff.action))
                          .font("caption.semibold")
                          .id(prefix_ + ".system-action"));
            block.add(ui::Text(std::move(text)).font("caption"));
            block.add(cancelButton());
            break;
        }
        case SentinelSystemActionHandoffState::executionRequested:
            block.add(ui::Label(localizedString("Waiting for macOS confirmation"), "hourglass").font("headline"));
            block.add(ui::Text(MissionSentinelDraftCard::completionActionLabel(handoff.action))
                          .font("caption.semibold")
                          .id(prefix_ + ".system-action"));
            block.add(ui::Text(localizedString("The keep-awake assertion has been released. Shutdown remains cancellable "
                                               "in the macOS dialog."))
                          .font("caption"));
            // Zolvat's own confirmation is Zolvat's to close; a session's dialog is answered there.
            if (controller_.canCancelPendingSystemAction()) block.add(cancelButton());
            break;
        // From here on the handoff has ended: the blocks only report the outcome and offer no
        // button.
        case SentinelSystemActionHandoffState::cancelled:
            block.add(ui::Label(localizedString("System action cancelled"), "xmark.shield").foreground("secondary"));
            break;
        case SentinelSystemActionHandoffState::confirmed:
            block.add(ui::Label(localizedString("System action confirmed by macOS"), "checkmark.shield").foreground("green"));
            break;
        case SentinelSystemActionHandoffState::failed:
            block.add(ui::Label(localizedString("System action was not confirmed"), "exclamationmark.shield")
                          .foreground("orange"));
            break;
    }
    return block;
}

}  // namespace zolvat
