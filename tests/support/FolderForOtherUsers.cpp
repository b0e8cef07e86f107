/*
 * Builds a temporary folder that other users can enter and puts runnable copies of programs in it.
 * The constructor checks the folders above and opens its own; copyProgram then opens what it adds.
 */
#include "tests/support/FolderForOtherUsers.hpp"

#include <sys/stat.h>

#include <stdexcept>
#include <vector>

#include "tests/support/CodeSigningFixtures.hpp"

namespace zolvat::testing {

namespace fs = std::filesystem;

namespace {

constexpr fs::perms kOpenFolder = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec;

}  // namespace

FolderForOtherUsers::FolderForOtherUsers(const std::string& prefix) : folder_(prefix) {
    // Starts at the parent, because the folder's own mode is set only after the loop.
    for (fs::path folder = folder_.path().parent_path(); !folder.empty(); folder = folder.parent_path()) {
        struct stat info {};
        if (::stat(folder.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0) {
            throw std::runtime_error("other users cannot pass through " + folder.string() +
                                     ": set TMPDIR to a folder they can");
        }
        // The root is its own parent, so the loop would never end without this.
        if (folder == folder.root_path()) break;
    }
    fs::permissions(folder_.path(), kOpenFolder);
}

fs::path FolderForOtherUsers::copyProgram(const fs::path& program, const fs::path& relative, Signature signature) {
    const fs::path copy = folder_ / relative;
    // Made from the top down, each opened as it is made.
    std::vector<fs::path> folders;
    // Stops only on meeting the folder itself, so the relative path must lead below it. For
    // "a/b/tool" this collects a/b, then a.
    for (fs::path folder = copy.parent_path(); folder != folder_.path(); folder = folder.parent_path()) {
        folders.push_back(folder);
    }
    for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
        // A folder that already exists keeps its mode.
        if (fs::create_directory(*folder)) fs::permissions(*folder, kOpenFolder);
    }
    copyExecutable(program, copy, signature == Signature::copied);
    fs::permissions(copy, kOpenFolder);
    return copy;
}

}  // namespace zolvat::testing
