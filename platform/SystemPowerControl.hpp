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

    // Asks the login session to show its shutdown confirmation, in which the user can still
    // cancel; false when the request cannot be delivered within `timeoutSeconds`.
    virtual bool requestShutdownConfirmation(double timeoutSeconds, RefusedLater refusedLater) = 0;
};

}  // namespace zolvat::platform
