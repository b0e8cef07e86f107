#pragma once

// A shortcut of the whole desktop for one of the application's actions, through the desktop
// portal's global shortcuts on the user's session bus:
//
//   org.freedesktop.portal.GlobalShortcuts at /org/freedesktop/portal/desktop
//     CreateSession(a{sv} options) -> o request        Response: session_handle
//     BindShortcuts(o session, a(sa{sv}) shortcuts, s parent_window, a{sv} options) -> o request
//     signal Activated(o session, s shortcut_id, t timestamp, a{sv} options)
//   org.freedesktop.portal.Request at each request's path
//     signal Response(u response, a{sv} results)       0: granted
//
// The desktop asks the person to confirm the binding or to choose other keys, and keeps it in its
// own settings. Each activation is carried to the main loop.

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zolvat {
class MainLoop;
}

namespace zolvat::platform {

class PortalGlobalShortcut {
public:
    struct Shortcut {
        std::string identifier;
        std::string description;
        // In the desktop shortcuts' own notation: "CTRL+ALT+z".
        std::string preferredTrigger;
    };
    enum class State { binding, bound, unavailable };

    // Connects to the session bus at `address`, else the user's, names the application to the
    // portal by `applicationIdentifier` (its desktop entry's name) and asks for the binding;
    // `onActivated` runs on `loop` at each press. Without a bus or a portal the state is
    // unavailable, with the reason in `failure`.
    PortalGlobalShortcut(MainLoop& loop, std::string applicationIdentifier, Shortcut shortcut,
                         std::function<void()> onActivated, const std::optional<std::string>& address = std::nullopt);
    // No activation reaches the loop once this returns.
    ~PortalGlobalShortcut();
    PortalGlobalShortcut(const PortalGlobalShortcut&) = delete;
    PortalGlobalShortcut& operator=(const PortalGlobalShortcut&) = delete;

    State state() const;
    std::string failure() const;

    // What the bus's handlers share with the owner; theirs alone.
    struct Binding;

private:
    std::shared_ptr<Binding> binding_;
};

}  // namespace zolvat::platform
