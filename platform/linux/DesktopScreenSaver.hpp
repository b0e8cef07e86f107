#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zolvat::platform {

class MessageBus;

// The desktop session's screen saver over org.freedesktop.ScreenSaver (KDE, Xfce and others), or
// GNOME's org.gnome.ScreenSaver, which answers the same calls: user activity declared as a user's
// would be, and whether the screens are blanked or locked. Without either service no activity can
// be declared and the screens are never seen asleep.
//
// Idleness is inhibited where the desktop honours it: org.freedesktop.ScreenSaver's Inhibit, else
// the desktop portal's idle inhibition, else (a bare X session, or a screen saver that speaks no
// bus) the X server's own screen saver suspended.
class DesktopScreenSaver {
public:
    // Keeps the screens from blanking for idleness until it goes.
    class IdleInhibition {
    public:
        enum class Holder { screenSaverService, desktopPortal, xScreenSaver };
        virtual ~IdleInhibition() = default;
        virtual Holder holder() const = 0;
    };

    // `sessionBus` may be null (no session bus); `xDisplay` empty: no X display.
    explicit DesktopScreenSaver(MessageBus* sessionBus, std::string xDisplay = {});

    // Null with `failure` set (what each way in answered) when nothing took the inhibition.
    std::unique_ptr<IdleInhibition> inhibitIdle(std::string_view application, std::string_view reason,
                                                std::string& failure);

    // Wakes the screens as a keypress would. False with `failure` set when no screen saver took it.
    bool simulateUserActivity(std::string& failure);
    // Whether the screen saver is active (screens blanked or locked); nothing without a service.
    std::optional<bool> isActive();
    // `changed` hears each ActiveChanged of either service on the bus's dispatch thread, outside
    // its handlers, for the bus's life.
    void observeActiveChanges(std::function<void(bool active)> changed);

private:
    MessageBus* bus_;
    std::string xDisplay_;
};

}  // namespace zolvat::platform
