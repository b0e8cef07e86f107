#pragma once

#include <functional>
#include <optional>
#include <string>

namespace zolvat::platform {

class MessageBus;

// The desktop session's screen saver over org.freedesktop.ScreenSaver (KDE, Xfce and others), or
// GNOME's org.gnome.ScreenSaver, which answers the same calls: user activity declared as a user's
// would be, and whether the screens are blanked or locked. Without either service no activity can
// be declared and the screens are never seen asleep.
class DesktopScreenSaver {
public:
    // `sessionBus` may be null (no session bus).
    explicit DesktopScreenSaver(MessageBus* sessionBus);

    // Wakes the screens as a keypress would. False with `failure` set when no screen saver took it.
    bool simulateUserActivity(std::string& failure);
    // Whether the screen saver is active (screens blanked or locked); nothing without a service.
    std::optional<bool> isActive();
    // `changed` hears each ActiveChanged of either service on the bus's dispatch thread, outside
    // its handlers, for the bus's life.
    void observeActiveChanges(std::function<void(bool active)> changed);

private:
    MessageBus* bus_;
};

}  // namespace zolvat::platform
