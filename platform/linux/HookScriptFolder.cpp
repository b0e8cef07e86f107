/*
 * Locates and prepares the hooks folder, and turns a hook's name into the command to run or into a
 * refusal with its reason. resolve checks the name first, then the folder, then the file, and
 * stops at the first thing that does not fit. It reads the file system afresh at each call, so a
 * changed owner or mode counts from the next call on.
 */
#include "platform/linux/HookScriptFolder.hpp"

#include <sys/stat.h>

#include <system_error>

#include "base/Files.hpp"
#include "base/StandardLocations.hpp"

namespace zolvat::platform {

std::optional<std::filesystem::path> HookScriptFolder::defaultFolder() {
    auto configuration = configurationDirectory();
    if (!configuration) return std::nullopt;
    return *configuration / "zolvat" / "hooks";
}

bool HookScriptFolder::prepare() const {
    if (!folder_) return false;
    try {
        Files::createOwnerOnlyDirectories(*folder_);
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

ShortcutCommands::Resolution HookScriptFolder::resolve(const std::string& name) const {
    auto refused = [](std::string reason) { return Resolution{std::nullopt, std::move(reason)}; };
    if (!folder_) return refused("There is no hooks folder: the home folder is unknown.");
    // One component of the folder itself: nothing above it, beside it or hidden in it.
    if (name.empty() || name.find('/') != std::string::npos || name.front() == '.') {
        Resolution resolution = refused("A hook is named by a single file name, without \"/\" and not starting with \".\".");
        // This is the only refusal that sets the flag, which tells an unacceptable name from a
        // missing or unsuitable file.
        resolution.refusesName = true;
        return resolution;
    }
    std::optional<Files::FileStatus> folderStatus;
    std::optional<Files::FileStatus> file;
    try {
        // The status is that of the entry itself, not of a link's target, so a link shows up as
        // one below. Without a folder the file is not looked for.
        folderStatus = Files::linkStatus(*folder_);
        if (folderStatus) file = Files::linkStatus(*folder_ / name);
    } catch (const std::system_error& error) {
        return refused(std::string("The hooks folder cannot be read: ") + error.what());
    }
    const uid_t user = Files::effectiveUserID();
    if (!folderStatus) return refused("The hooks folder does not exist yet.");
    // A folder with mode 755 passes, while 775 is refused for its group write bit.
    if (folderStatus->type != Files::FileType::directory || folderStatus->ownerUserID != user ||
        (folderStatus->permissionBits & (S_IWGRP | S_IWOTH)) != 0) {
        return refused("The hooks folder must be a folder of yours that only you can change.");
    }
    const std::string quoted = "\"" + name + "\"";
    if (!file) return refused("There is no " + quoted + " in the hooks folder.");
    if (file->type == Files::FileType::symbolicLink) return refused(quoted + " is a link; only a file itself can run.");
    if (file->type != Files::FileType::regular) return refused(quoted + " is not a regular file.");
    if (file->ownerUserID != user) return refused(quoted + " belongs to another user.");
    if ((file->permissionBits & (S_IWGRP | S_IWOTH)) != 0) {
        return refused(quoted + " can be changed by other users; only you may be able to write it.");
    }
    // Only the owner's execute bit counts, since the file is known to be the user's by now: mode
    // 700 passes, 655 does not.
    if ((file->permissionBits & S_IXUSR) == 0) return refused(quoted + " is not executable.");
    return {ShortcutCommand{(*folder_ / name).string(), {}}, {}};
}

}  // namespace zolvat::platform
