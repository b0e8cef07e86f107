/*
 * Reads a file's identity, times, mode, owner and immutable attribute, and resolves paths, asking
 * the system anew at each call and keeping no state. The two signature queries give fixed answers
 * without looking at the path.
 */
#include "platform/linux/LinuxSystemExecutableExaminer.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace zolvat::platform {
namespace {

// The immutable attribute of a regular file; false when it cannot be read.
bool isImmutable(const std::filesystem::path& path) {
    // O_NOFOLLOW makes the open fail on a symbolic link, and O_NONBLOCK keeps it from waiting for
    // a writer should the path name a pipe.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0) return false;
    int flags = 0;
    const bool read = ::ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0;
    ::close(descriptor);
    return read && (flags & FS_IMMUTABLE_FL) != 0;
}

}  // namespace

SystemExecutableFileStatus LinuxSystemExecutableExaminer::fileStatus(const std::filesystem::path& path) const {
    struct stat status {};
    // lstat() describes a symbolic link itself, not its target, so a link never counts as
    // restricted below.
    if (::lstat(path.c_str(), &status) != 0) throw std::system_error(errno, std::generic_category(), path.string());
    SystemExecutableFileStatus result;
    result.deviceIdentifier = status.st_dev;
    result.inodeNumber = status.st_ino;
    result.size = status.st_size;
    result.modificationSeconds = status.st_mtim.tv_sec;
    result.modificationNanoseconds = status.st_mtim.tv_nsec;
    result.statusChangeSeconds = status.st_ctim.tv_sec;
    result.statusChangeNanoseconds = status.st_ctim.tv_nsec;
    result.mode = status.st_mode;
    result.ownerUserID = status.st_uid;
    result.systemRestricted = S_ISREG(status.st_mode) && isImmutable(path);
    return result;
}

std::filesystem::path LinuxSystemExecutableExaminer::canonicalPath(const std::filesystem::path& path) const {
    std::error_code error;
    // Parts that do not exist are no error here. On other errors the path is only tidied as text:
    // /a/link/../b becomes /a/b, wherever link points.
    auto resolved = std::filesystem::weakly_canonical(path, error);
    return error ? path.lexically_normal() : resolved;
}

std::optional<std::string> LinuxSystemExecutableExaminer::signingIdentifier(const std::filesystem::path&) const {
    return std::nullopt;
}

bool LinuxSystemExecutableExaminer::satisfiesPlatformRequirement(const std::filesystem::path&,
                                                                  std::string_view) const {
    return false;
}

}  // namespace zolvat::platform
