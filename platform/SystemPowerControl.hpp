#pragma once

#include <functional>

namespace zolvat::platform {

// Asks the system to sleep or to shut down. An accepted request is not yet done: the workspace's
// will-sleep or will-power-off notice confirms it later.
class SystemPowerControl {
public:
    virtual ~SystemPowerControl() = default;

    // False when power management cannot be reached or refuses.
    virtual bool requestSystemSleep() = 0;
    // Runs at most once, on any thread, when a shutdown request that was taken is refused after
    // all: the user's Cancel in a confirmation whose answer the program sees, or the power-off
    // that followed it refused. A dialog whose answer cannot be seen never runs it.
    using RefusedLater = std::function<void()>;

    // Which confirmation a shutdown request opened, if any.
    enum class ShutdownConfirmation {
        // None: the request could not be delivered, or nothing would let the user cancel.
        notShown,
        // The login session's own dialog: the user's to answer, and beyond the program's reach.
        sessionDialog,
        // The program's own, which `withdrawShutdownConfirmation` closes.
        ownConfirmation,
    };

    // Asks the login session to show its shutdown confirmation, in which the user can still
    // cancel; notShown when the request cannot be delivered within `timeoutSeconds`.
    virtual ShutdownConfirmation requestShutdownConfirmation(double timeoutSeconds, RefusedLater refusedLater) = 0;
    // Closes the program's own confirmation while it is open, as its Cancel: nothing powers off
    // after it. A session's dialog stays as it is.
    virtual void withdrawShutdownConfirmation() = 0;
};

}  // namespace zolvat::platform
