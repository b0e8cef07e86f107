#pragma once

#include <memory>
#include <vector>

#include "app/sentinel/SentinelSystemActionConfirmationMonitoring.hpp"
#include "base/Clock.hpp"
#include "base/MainLoop.hpp"
#include "platform/Workspace.hpp"

namespace zolvat {

// Reports every will-sleep notice as sleepSystem and every will-power-off notice as
// requestShutdown, with the wall time at which the main loop handles it. It judges nothing:
// notices the request did not cause are reported too, for the coordinator to refuse.
class SentinelSystemActionConfirmationMonitor final : public SentinelSystemActionConfirmationMonitoring {
public:
    SentinelSystemActionConfirmationMonitor(MainLoop& mainLoop, const Clock& clock, platform::Workspace& workspace);
    ~SentinelSystemActionConfirmationMonitor() override;

    void start(Handler handler) override;
    void stop() override;

    bool isWatching() const { return !observers_.empty(); }

private:
    MainLoop& mainLoop_;
    const Clock& clock_;
    platform::Workspace& workspace_;
    std::vector<platform::NotificationObserverToken> observers_;
    // Cleared on stop, so that a notice already posted to the loop is not reported afterwards.
    std::shared_ptr<bool> alive_;
};

}  // namespace zolvat
