/*
 * Checks that the cleanup helper closes its file descriptor in every case but deletes the file
 * only when told to, leaving the folder's descriptor open.
 */
#include "core/records/TemporaryFileCleanup.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace zolvat {
namespace {

namespace fs = std::filesystem;

TEST(TemporaryFileCleanupTests, TemporaryFileIsRemovedOnlyWhileTheFlagIsSet) {
    // mkdtemp replaces the X characters in place, so the string must be writable, and root is
    // taken from it only afterwards.
    std::string pattern = (fs::temp_directory_path() / "zolvat-helpers-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path root = pattern;
    int directoryFD = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(directoryFD, 0);

    for (bool remove : {false, true}) {
        const std::string name = remove ? "removed" : "kept";
        int fd = ::openat(directoryFD, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        closeAndUnlinkTemporaryFile(fd, remove, name, directoryFD);
        EXPECT_EQ(fs::exists(root / name), !remove);
        // F_GETFD fails with -1 on a descriptor that is no longer open.
        EXPECT_EQ(::fcntl(fd, F_GETFD), -1);  // closed either way
        EXPECT_GE(::fcntl(directoryFD, F_GETFD), 0);  // the caller's folder stays open
    }
    ::close(directoryFD);
    fs::remove_all(root);
}

}  // namespace
}  // namespace zolvat
