/*
 * Builds the window that asks whether to shut down now, from the seconds left and two handlers its
 * owner sets. It runs no timer: the owner supplies a new remainingSeconds and builds the body
 * again for the text to move.
 */
#include "app/sentinel/ShutdownConfirmationView.hpp"

#include <algorithm>

namespace zolvat {

std::string ShutdownConfirmationView::countdownText(std::int64_t remainingSeconds) {
    // A late tick may pass a negative number, for example -2, which shows as 0 seconds.
    const std::int64_t seconds = std::max<std::int64_t>(remainingSeconds, 0);
    // Only exactly 1 takes the singular; 0 reads "0 seconds."
    return "This computer shuts down in " + std::to_string(seconds) + (seconds == 1 ? " second." : " seconds.");
}

ui::Node ShutdownConfirmationView::body() const {
    ui::Node question = ui::Label("Shut down this computer now?", "power");
    question.font("headline").id("shutdownConfirmation.question");
    ui::Node reason = ui::Text("Zolvat was asked to shut down this computer once its work was done.");
    reason.foreground("secondary");
    ui::Node countdown = ui::Text(countdownText(remainingSeconds));
    countdown.font("body").id("shutdownConfirmation.countdown");
    ui::Node cancelButton = ui::Button("Cancel", cancel);
    // Escape cancels; nothing but a press shuts down before the countdown ends.
    cancelButton.id("shutdownConfirmation.cancel").set("role", "cancel").set("keyboardShortcut", "cancelAction");
    ui::Node shutDownButton = ui::Button("Shut Down", shutDown);
    shutDownButton.id("shutdownConfirmation.shutDown").set("role", "destructive");
    // The spacer comes first, so it takes the free width and pushes both buttons to the trailing
    // edge.
    ui::Node buttons = ui::HStack({ui::Spacer(), cancelButton, shutDownButton});
    ui::Node content = ui::VStack({question, reason, countdown, buttons}, 12);
    content.set("padding", "20").set("minWidth", "380");
    return ui::Container(ui::NodeKind::window, "Shut Down", {content});
}

}  // namespace zolvat
