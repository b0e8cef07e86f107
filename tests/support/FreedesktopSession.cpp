/*
 * Lays out a small XDG data and config tree in the given folder, then overrides the environment
 * variables that steer the freedesktop tools so that lookups end there. The home and the
 * system-wide search paths both point at the same two folders, which keeps applications installed
 * on the machine out of the lookup. The overrides are kept in environment_, so they last as long
 * as the session object.
 */
#include "tests/support/FreedesktopSession.hpp"

#include <unistd.h>

#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat::testing {

FreedesktopSession::FreedesktopSession(const std::filesystem::path& folder,
                                       const std::optional<std::filesystem::path>& handler) {
    const std::filesystem::path data = folder / "data";
    const std::filesystem::path config = folder / "config";
    std::filesystem::create_directories(data / "applications");
    std::filesystem::create_directories(config);
    if (handler) {
        // The tools put the one folder or URL in place of %u.
        writeTextFile(data / "applications" / "zolvat-test-handler.desktop",
                      "[Desktop Entry]\nType=Application\nName=Handler\nExec=" + handler->string() +
                          " %u\nMimeType=inode/directory;x-scheme-handler/mailto;\n");
        // The entry is named by its desktop file ID, which is the file's name under applications,
        // so this text and that name must change together.
        writeTextFile(config / "mimeapps.list",
                      "[Default Applications]\ninode/directory=zolvat-test-handler.desktop\n"
                      "x-scheme-handler/mailto=zolvat-test-handler.desktop\n");
    }
    auto set = [this](const char* name, const std::optional<std::string>& value) {
        environment_.push_back(std::make_unique<ScopedEnvironment>(name, value ? value->c_str() : nullptr));
    };
    // The tools look up default applications only where a display is named; none is opened.
    set("DISPLAY", handler ? std::optional<std::string>(":zolvat-test") : std::nullopt);
    for (const char* name : {"WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                             "KDE_SESSION_VERSION", "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID"}) {
        set(name, std::nullopt);
    }
    // No session bus, so no desktop's session manager is found on one.
    set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (folder / "no-session-bus").string());
    set("BROWSER", (folder / "no-browser").string());
    set("XDG_DATA_HOME", data.string());
    set("XDG_DATA_DIRS", data.string());
    set("XDG_CONFIG_HOME", config.string());
    set("XDG_CONFIG_DIRS", config.string());
}

// Needs both tools: one missing or not executable gives false.
bool FreedesktopSession::hasTools() { return ::access(kOpenTool, X_OK) == 0 && ::access(kMailTool, X_OK) == 0; }

}  // namespace zolvat::testing
