#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/MainLoop.hpp"
#include "base/Observable.hpp"
#include "base/ObservationTracking.hpp"
#include "core/sentinel/SentinelMonitoringSession.hpp"
#include "platform/NotificationObserver.hpp"

namespace zolvat {

class SentinelSystemActionHandoffRunner;
namespace platform {
class UserNotificationCenter;
}

// Desktop notifications for a person away from Zolvat's windows, the usual case for a job left
// running with the lid closed: a sleep or shutdown counting down, with its Cancel as the
// notification's action and withdrawn once the countdown is over, and a sentinel's end. The
// sentinel that ends in a countdown, or with its own completion notice, is told once. Both follow
// the handoff and the session once the loop turns, so that what is undone in the same step is
// never shown.
class SentinelDesktopNotices {
public:
    static constexpr const char* kCancelActionIdentifier = "cancel-system-action";

    SentinelDesktopNotices(MainLoop& loop, platform::UserNotificationCenter& notifications,
                           const Observable<std::optional<SentinelMonitoringSession>>& session,
                           SentinelSystemActionHandoffRunner& handoff);
    ~SentinelDesktopNotices();
    SentinelDesktopNotices(const SentinelDesktopNotices&) = delete;
    SentinelDesktopNotices& operator=(const SentinelDesktopNotices&) = delete;

    // The countdown notice's identifier for the handoff of `handoffID`.
    static std::string countdownIdentifier(const UUID& handoffID);

    // Withdraws a countdown notice still shown, and follows nothing more: the program is quitting.
    void stop();

private:
    // Reads the handoff and the session under the watch, and tells what changed.
    void follow();
    void followHandoff();
    void followSession();
    // The notification's Cancel, for the countdown it was shown for and only while it counts.
    void cancelCountdown(const std::string& identifier);

    MainLoop& loop_;
    platform::UserNotificationCenter& notifications_;
    const Observable<std::optional<SentinelMonitoringSession>>& session_;
    SentinelSystemActionHandoffRunner& handoff_;
    std::shared_ptr<SentinelDesktopNotices*> selfToken_;
    std::unique_ptr<ObservationScope> watch_;
    platform::NotificationObserverToken responseObservation_;
    // The countdown notice on screen, by its identifier.
    std::optional<std::string> shownCountdown_;
    // The sentinel end last looked at, told or not.
    std::optional<UUID> seenReceipt_;
};

}  // namespace zolvat
