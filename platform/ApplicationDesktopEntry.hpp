#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zolvat::platform {

// A path or word quoted for a desktop entry's Exec line, so spaces and quotes stay part of it.
std::string quotedExecArgument(std::string_view argument);

// The application's desktop entry, which launchers list with its quick actions. The bundle
// carries it (Contents/Resources/Zolvat.desktop) naming its programs by their bare names; the
// installed copy names each program inside the running bundle by its full path.
struct ApplicationDesktopEntry {
    // The bundle's file, and the installed copy's name: the application's id, which the desktop's
    // action and activation conventions (gapplication, D-Bus activation, portals) look for.
    static constexpr const char* kFileName = "Zolvat.desktop";
    static constexpr const char* kInstalledFileName = "com.mervadon.zolvat.desktop";
    // What earlier releases installed; taken away when the entry is installed under its id, so
    // launchers do not list the application twice.
    static constexpr const char* kFormerInstalledFileName = "Zolvat.desktop";
    // The icon the entry names, by its name in the icon theme, and the file the bundle carries
    // beside the entry.
    static constexpr const char* kIconName = "com.mervadon.zolvat";
    static constexpr const char* kIconFileName = "com.mervadon.zolvat.svg";

    // Where the icon goes for `applicationsDirectory`: the hicolor theme's scalable applications
    // icons in the same data folder.
    static std::filesystem::path iconDirectory(const std::filesystem::path& applicationsDirectory);

    // The user's applications folder: "applications" in the user's data folder.
    static std::optional<std::filesystem::path> defaultApplicationsDirectory();
    // `bundled` with the first word of every Exec line replaced by that program's quoted path in
    // `bundle` (the application in Contents/MacOS, the others in Contents/Resources).
    static std::string installedText(std::string_view bundled, const std::filesystem::path& bundle);
    // Writes the installed copy of the bundle's entry into `applicationsDirectory` (removing the
    // former release's copy), and the
    // bundle's icon into `iconDirectory` of it, creating the folders owner-only when missing. The folder must be the user's own and not a link; the file
    // is replaced whole, never written through a link. False when the bundle carries no entry (a
    // development copy of the application); throws std::system_error for any other failure.
    static bool install(const std::filesystem::path& bundle, const std::filesystem::path& applicationsDirectory);
};

}  // namespace zolvat::platform
