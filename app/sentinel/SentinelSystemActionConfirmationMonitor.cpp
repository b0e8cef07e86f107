/*
 * Turns two workspace notices into calls of one handler on the main loop. Starting drops the
 * earlier registrations, makes a new flag and registers both observers; a notice then goes from
 * its observer to a posted task, which tests the flag before it calls the handler.
 */
#include "app/sentinel/SentinelSystemActionConfirmationMonitor.hpp"

namespace zolvat {

using platform::WorkspaceNotification;

SentinelSystemActionConfirmationMonitor::SentinelSystemActionConfirmationMonitor(MainLoop& mainLoop, const Clock& clock,
                                                                                 platform::Workspace& workspace)
    : mainLoop_(mainLoop), clock_(clock), workspace_(workspace) {}

SentinelSystemActionConfirmationMonitor::~SentinelSystemActionConfirmationMonitor() { stop(); }

void SentinelSystemActionConfirmationMonitor::start(Handler handler) {
    stop();
    // A new flag for each start: a task posted under an earlier one still refers to the flag that
    // stop cleared, so the replaced handler is not called.
    alive_ = std::make_shared<bool>(true);
    auto shared = std::make_shared<Handler>(std::move(handler));
    // Notices may be posted from any thread; the handler runs on the main loop, with the time
    // at which the loop reaches it.
    auto observe = [&](WorkspaceNotification name, SentinelAction action) {
        std::weak_ptr<bool> alive = alive_;
        return workspace_.addObserver(name, [this, alive, shared, action] {
            mainLoop_.post([this, alive, shared, action] {
                auto flag = alive.lock();
                if (flag && *flag) (*shared)(action, clock_.now());
            });
        });
    };
    observers_.push_back(observe(WorkspaceNotification::willSleep, SentinelAction::sleepSystem));
    observers_.push_back(observe(WorkspaceNotification::willPowerOff, SentinelAction::requestShutdown));
}

void SentinelSystemActionConfirmationMonitor::stop() {
    for (const auto& token : observers_) workspace_.removeObserver(token);
    observers_.clear();
    // Null before the first start and after a stop, hence the test.
    if (alive_) *alive_ = false;
    alive_.reset();
}

}  // namespace zolvat
