#pragma once

#include <chrono>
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
// bus) the X server's own screen saver suspended. The bus is asked without waiting: a service that
// has not answered within the bound leaves the X server's saver suspended meanwhile, and what it
// grants late is kept while the inhibition lasts and given back at once after.
class DesktopScreenSaver {
public:
    // Keeps the screens from blanking for idleness until it goes.
    class IdleInhibition {
    public:
        enum class Holder { screenSaverService, desktopPortal, xScreenSaver };
        virtual ~IdleInhibition() = default;
        // Who keeps the screens on now; nothing while the bus is still asked or none took it.
        virtual std::optional<Holder> holder() const = 0;
    };

    static constexpr std::chrono::milliseconds kDefaultInhibitBound = std::chrono::seconds(2);

    // `sessionBus` may be null (no session bus); `xDisplay` empty: no X display. `inhibitBound`:
    // how long the bus's services have before the X server's saver is suspended in their stead.
    explicit DesktopScreenSaver(MessageBus* sessionBus, std::string xDisplay = {},
                                std::chrono::milliseconds inhibitBound = kDefaultInhibitBound);

    // Returns at once, without waiting for any answer. Null with `failure` set only without a
    // session bus, when the X server's saver could not be suspended either.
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
    std::chrono::milliseconds inhibitBound_;
};

}  // namespace zolvat::platform
