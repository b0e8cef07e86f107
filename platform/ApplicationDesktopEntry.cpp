/*
 * Rewrites the bundle's desktop entry so each program is named by its full path, and puts it with
 * its icon into a user's data folder. install drives the work: it reads the entry, writes the
 * icon, then the entry text that installedText builds, and last removes the copy under the former
 * name. Both target folders pass prepareOwnFolder before a file goes into them.
 */
#include "platform/ApplicationDesktopEntry.hpp"

#include <cerrno>
#include <sstream>
#include <system_error>

#include "base/Bytes.hpp"
#include "base/Files.hpp"
#include "base/StandardLocations.hpp"

namespace zolvat::platform {

namespace fs = std::filesystem;

namespace {

constexpr const char* kApplicationProgram = "Zolvat";
constexpr std::string_view kExecKey = "Exec=";
// The bundled entry and icon are small; anything larger is not them.
constexpr std::size_t kMaximumBundledEntryBytes = 64 * 1024;
constexpr std::size_t kMaximumBundledIconBytes = 1024 * 1024;

// Made owner-only when missing; an existing folder must be this user's own and not a link.
void prepareOwnFolder(const fs::path& folder) {
    Files::createOwnerOnlyDirectories(folder);
    auto status = Files::linkStatus(folder);
    // Checked after the creation, so a folder just made and one that was there before meet the
    // same test; an absent status is refused too.
    if (!status || status->type != Files::FileType::directory || status->ownerUserID != Files::effectiveUserID()) {
        throw std::system_error(std::make_error_code(std::errc::not_a_directory),
                                folder.string() + " is not a folder of this user");
    }
}

}  // namespace

std::string quotedExecArgument(std::string_view argument) {
    std::string quoted = "\"";
    for (char c : argument) {
        // These four keep a meaning inside double quotes, so each gets a backslash: a$b becomes
        // "a\$b".
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::optional<fs::path> ApplicationDesktopEntry::defaultApplicationsDirectory() {
    auto data = applicationSupportDirectory();
    if (!data) return std::nullopt;
    return *data / "applications";
}

fs::path ApplicationDesktopEntry::iconDirectory(const fs::path& applicationsDirectory) {
    // Goes up one level, so /data/applications gives /data/icons/hicolor/scalable/apps. With a
    // trailing slash parent_path would drop only the slash and the icons would land inside the
    // applications folder.
    return applicationsDirectory.parent_path() / "icons" / "hicolor" / "scalable" / "apps";
}

std::string ApplicationDesktopEntry::installedText(std::string_view bundled, const fs::path& bundle) {
    std::istringstream lines{std::string(bundled)};
    std::string installed;
    for (std::string line; std::getline(lines, line);) {
        // Matches in any group, so the Exec lines of quick actions are rewritten as well.
        if (line.starts_with(kExecKey)) {
            const std::string command = line.substr(kExecKey.size());
            const auto wordEnd = command.find(' ');
            const std::string program = command.substr(0, wordEnd);
            // Expects a bare name: joining an absolute program path would discard the bundle
            // folder.
            const fs::path folder = bundle / "Contents" / (program == kApplicationProgram ? "MacOS" : "Resources");
            // For a bundle at /opt/Z, "Exec=Zolvat --show" becomes
            // Exec="/opt/Z/Contents/MacOS/Zolvat" --show; the rest keeps its leading space and its
            // own quoting.
            line = std::string(kExecKey) + quotedExecArgument((folder / program).string()) +
                   (wordEnd == std::string::npos ? "" : command.substr(wordEnd));
        }
        installed += line + "\n";
    }
    return installed;
}

bool ApplicationDesktopEntry::install(const fs::path& bundle, const fs::path& applicationsDirectory) {
    const fs::path bundled = bundle / "Contents" / "Resources" / kFileName;
    if (!Files::linkStatus(bundled)) return false;
    // Read before the first write, so a failure here leaves the installed files untouched.
    const std::string text = stringFromBytes(Files::readFile(bundled, kMaximumBundledEntryBytes));
    // The icon first, so the entry never names one that is not there.
    const fs::path icon = bundle / "Contents" / "Resources" / kIconFileName;
    if (Files::linkStatus(icon)) {
        const fs::path icons = iconDirectory(applicationsDirectory);
        prepareOwnFolder(icons);
        Files::writeAtomically(icons / kIconFileName, Files::readFile(icon, kMaximumBundledIconBytes));
    }
    prepareOwnFolder(applicationsDirectory);
    Files::writeAtomically(applicationsDirectory / kInstalledFileName, installedText(text, bundle));
    // Unlinked, never followed: a link there goes, whatever it names stays.
    std::error_code ignored;
    // Comes after the new entry is written, and its error is dropped: a former copy that is absent
    // or cannot be removed does not fail the installation.
    fs::remove(applicationsDirectory / kFormerInstalledFileName, ignored);
    return true;
}

}  // namespace zolvat::platform
