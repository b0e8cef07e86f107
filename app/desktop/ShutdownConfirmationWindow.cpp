/*
 * Counts down to a shutdown in a modal window and gives at most one answer per question. The
 * buttons, closing the window, a new show(), withdraw() and the one-second timer all end in
 * answer(), which stops the timer, drops the window and then calls the callback. The time left is
 * worked out from the deadline, not counted in ticks, so a late tick doesn't lengthen the
 * countdown.
 */
#include "app/desktop/ShutdownConfirmationWindow.hpp"

#include <cmath>

#include "app/sentinel/ShutdownConfirmationView.hpp"
#include "base/Clock.hpp"
#include "ui/qt/NodeWindow.hpp"
#include "ui/qt/Symbols.hpp"

namespace zolvat::desktop {

ShutdownConfirmationWindow::ShutdownConfirmationWindow(MainLoop& loop, const std::filesystem::path& symbolsFolder)
    : loop_(loop), symbols_(std::make_unique<ui::qt::Symbols>(symbolsFolder)) {}

ShutdownConfirmationWindow::~ShutdownConfirmationWindow() {
    countdown_.invalidate();
    delete window_;
}

bool ShutdownConfirmationWindow::show(std::chrono::seconds countdown, std::function<void(Answer)> answered) {
    if (window_ != nullptr) answer(Answer::cancel);
    answered_ = std::move(answered);
    deadline_ = loop_.clock().now() + static_cast<double>(countdown.count());
    auto content = [this] {
        return ShutdownConfirmationView{remainingSeconds(), [this] { answer(Answer::cancel); },
                                        [this] { answer(Answer::shutDown); }}
            .body();
    };
    ui::qt::WindowServices services{*symbols_, [](const std::string&) {}, [] {}};
    window_ = new ui::qt::NodeWindow(content, std::move(services), nullptr,
                                     Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint);
    window_->setWindowModality(Qt::ApplicationModal);
    window_->setWindowTitle("Shut Down");
    // Closing the window is cancelling.
    window_->onClose = [this] { answer(Answer::cancel); };
    window_->render();
    window_->show();
    window_->raise();
    window_->activateWindow();
    lastTickContinuousSeconds_ = loop_.clock().continuousSeconds();
    countdown_ = loop_.scheduleTimer(Seconds(1), TimerRepeat::repeating, [this] { tick(); });
    return true;
}

void ShutdownConfirmationWindow::withdraw() {
    if (window_ != nullptr) answer(Answer::cancel);
}

// Rounds up, so 9.2 seconds left shows as 10. The 1e-9 keeps floating-point noise from adding a
// second: 10.0000000001 gives 10, not 11.
std::int64_t ShutdownConfirmationWindow::remainingSeconds() const {
    return static_cast<std::int64_t>(std::ceil(deadline_.timeIntervalSince(loop_.clock().now()) - 1e-9));
}

void ShutdownConfirmationWindow::tick() {
    const double continuous = loop_.clock().continuousSeconds();
    const bool slept = Seconds(continuous - lastTickContinuousSeconds_) > kLongestTickGap;
    lastTickContinuousSeconds_ = continuous;
    // Checked before the time left: after a long sleep the deadline has passed too, and the other
    // order would shut the machine down on the wake.
    if (slept) {
        answer(Answer::cancel);
    } else if (remainingSeconds() <= 0) {
        answer(Answer::shutDown);
    } else if (window_ != nullptr) {
        // The seconds left are read from the clock, which tells no observer.
        window_->invalidate();
        window_->render();
    }
}

void ShutdownConfirmationWindow::answer(Answer given) {
    countdown_.invalidate();
    if (window_ != nullptr) {
        window_->onClose = nullptr;
        window_->hide();
        // It may be answering from its own button.
        window_->deleteLater();
        window_ = nullptr;
    }
    // Moved out before the call, so a callback that calls show() again can store a new one, and a
    // repeated answer() finds nothing to call.
    auto answered = std::move(answered_);
    answered_ = nullptr;
    if (answered) answered(given);
}

}  // namespace zolvat::desktop
