/*
 * Wraps the POSIX file calls so that failures arrive as std::system_error with the path, and so
 * that checks apply to the file actually opened. Functions open a descriptor first, take its
 * status from that descriptor and only then read, write or change permissions, which leaves no gap
 * in which the path could come to mean another file. Replacement goes through a temporary file in
 * the target's folder, written and closed before it is renamed; leftovers of interrupted runs are
 * recognised by their name and removed later. Files that must not be overwritten are moved with a
 * rename that refuses an existing target, which quarantining relies on too. FileDescriptor owns
 * each descriptor it holds, so exceptions close it on the way out.
 */
#include "base/Files.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

#include "base/Crypto.hpp"
#include "base/UUID.hpp"

namespace zolvat::Files {

namespace {

// writeAtomically's temporary files are ".<name>.tmp-<16 hex digits>".
constexpr const char* kTemporaryMarker = ".tmp-";
constexpr std::size_t kTemporarySuffixBytes = 8;

// The shortest match has 23 characters: the leading dot, one character of the target's name, the 5
// of the marker and 16 digits. Capital hex digits do not match.
bool isTemporaryFileName(std::string_view name) {
    const std::size_t digits = kTemporarySuffixBytes * 2;
    const std::size_t marker = std::char_traits<char>::length(kTemporaryMarker);
    if (name.size() < 2 + marker + digits || name.front() != '.') return false;
    if (name.substr(name.size() - digits - marker, marker) != kTemporaryMarker) return false;
    return std::all_of(name.end() - static_cast<std::ptrdiff_t>(digits), name.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

[[noreturn]] void fail(int code, const std::string& operation, const std::filesystem::path& path) {
    throw std::system_error(code, std::generic_category(), operation + " " + path.string());
}

// Reads errno at the time of the call, so it must follow the failed system call directly, before
// anything else can change the value.
[[noreturn]] void failErrno(const std::string& operation, const std::filesystem::path& path) {
    fail(errno, operation, path);
}

FileStatus statusFrom(const struct stat& info) {
    FileStatus status;
    if (S_ISREG(info.st_mode)) {
        status.type = FileType::regular;
    } else if (S_ISDIR(info.st_mode)) {
        status.type = FileType::directory;
    } else if (S_ISLNK(info.st_mode)) {
        status.type = FileType::symbolicLink;
    } else {
        status.type = FileType::other;
    }
    status.ownerUserID = info.st_uid;
    status.groupID = info.st_gid;
    // The mask keeps the set-user-ID, set-group-ID and sticky bits beside the nine access bits, so
    // comparing with 0600 also notices those.
    status.permissionBits = info.st_mode & 07777;
    status.linkCount = info.st_nlink;
    status.size = static_cast<std::uint64_t>(info.st_size);
    status.device = info.st_dev;
    status.inode = info.st_ino;
    return status;
}

// The caller owns the returned descriptor. A link as the last component is followed here.
int openDirectory(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) failErrno("open folder", path);
    return fd;
}

// O_NONBLOCK keeps a FIFO or device planted at the path from hanging the open; O_NOFOLLOW refuses
// a final link. -1 with errno on failure.
int openForReadingWithoutWaiting(int directoryFD, const char* name) {
    return ::openat(directoryFD, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
}

// One write may take only part of the data, so the loop carries on from where it stopped: if 4 of
// 10 bytes went out, the next call offers the other 6. Empty data makes no call at all.
void writeAll(int fd, const std::uint8_t* data, std::size_t size, const std::filesystem::path& path) {
    while (size > 0) {
        ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            failErrno("write", path);
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

}  // namespace

// ---- FileDescriptor ----

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    // Without this test, moving an object onto itself would close the descriptor and then keep its
    // number.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

// A close error is lost here; writers that must learn of it call close() first, after which this
// does nothing.
FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
}

// Ownership passes to the caller, and the object counts as closed from then on.
int FileDescriptor::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

void FileDescriptor::close(const std::filesystem::path& pathForErrors) {
    if (fd_ < 0) return;
    int fd = release();
    // The descriptor is gone after close even when it reports EINTR; never close it twice.
    if (::close(fd) != 0 && errno != EINTR) failErrno("close", pathForErrors);
}

// ---- Status ----

uid_t effectiveUserID() { return ::geteuid(); }

// Describes a link itself rather than its target. Only a missing entry gives nullopt; other
// failures, such as a folder that may not be searched, throw.
std::optional<FileStatus> linkStatus(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) return std::nullopt;
        failErrno("lstat", path);
    }
    return statusFrom(info);
}

std::optional<FileStatus> linkStatusAt(int directoryFD, const std::string& name, const std::filesystem::path& pathForErrors) {
    struct stat info {};
    if (::fstatat(directoryFD, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return std::nullopt;
        failErrno("lstat", pathForErrors);
    }
    return statusFrom(info);
}

// Describes the open file itself, so the answer holds even if its path has since been renamed or
// replaced.
FileStatus descriptorStatus(int fd, const std::filesystem::path& pathForErrors) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) failErrno("fstat", pathForErrors);
    return statusFrom(info);
}

// ---- Folders ----

FileDescriptor openDirectoryRefusingLinks(const std::filesystem::path& path) {
    struct open_how how {};
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    // Refuses links in every component of the path, whereas O_NOFOLLOW covers only the last one.
    how.resolve = RESOLVE_NO_SYMLINKS;
    long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
    if (fd >= 0) return FileDescriptor(static_cast<int>(fd));
    // ENOSYS means the kernel has no openat2, and the walk below takes over. Any other error, a
    // refused link included, is final.
    if (errno != ENOSYS) failErrno("open folder", path);
    return detail::openDirectoryWalkingWithoutLinks(path);
}

namespace detail {

// Opens one component at a time relative to the folder before it, each with O_NOFOLLOW, so a link
// at any step fails. The names are gathered beforehand because the last one is opened differently:
// for /a/b/c, `a` and `b` are opened as paths and `c` for reading.
FileDescriptor openDirectoryWalkingWithoutLinks(const std::filesystem::path& path) {
    const bool absolute = path.is_absolute();
    std::vector<std::string> names;
    for (const auto& component : path.relative_path()) {
        if (!component.empty()) names.push_back(component.string());
    }
    if (names.empty()) {
        FileDescriptor fd(::open(absolute ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd.isOpen()) failErrno("open folder", path);
        return fd;
    }
    FileDescriptor current(::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!current.isOpen()) failErrno("open folder", path);
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Intermediate folders need only search permission, so they are opened as paths.
        const int access = i + 1 == names.size() ? O_RDONLY : O_PATH;
        FileDescriptor next(::openat(current.get(), names[i].c_str(), access | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.isOpen()) failErrno("open folder", path);
        // The assignment closes the parent folder, so at most two descriptors are open at a time.
        current = std::move(next);
    }
    return current;
}

}  // namespace detail

void createOwnerOnlyDirectories(const std::filesystem::path& path) {
    // A walk by descriptors from the root: each step is opened without following a link, so a
    // link planted anywhere on the way, or swapped in during the walk, is refused.
    const std::filesystem::path normal = path.lexically_normal();
    FileDescriptor current(::open(normal.is_absolute() ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!current.isOpen()) failErrno("open folder", path);
    // Grows along with the walk and serves only error messages; the calls themselves use the
    // single name and the parent's descriptor.
    std::filesystem::path prefix = normal.root_path();
    for (const auto& component : normal.relative_path()) {
        if (component.empty()) continue;  // the trailing slash of a normalised folder path
        prefix /= component;
        const std::string name = component.string();
        // Creating first and accepting EEXIST avoids a separate existence test that another
        // process could outrun. Folders that were already there keep their permissions.
        const bool created = ::mkdirat(current.get(), name.c_str(), 0700) == 0;
        if (!created && errno != EEXIST) failErrno("mkdir", prefix);
        FileDescriptor next(::openat(current.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.isOpen()) {
            // Saved because the status lookup may overwrite errno. ENOTDIR can stand for a link as
            // well as for a plain file, so the lookup tells them apart and reports a link as
            // ELOOP.
            const int code = errno;
            std::optional<FileStatus> status = code == ENOTDIR ? linkStatusAt(current.get(), name, prefix) : std::nullopt;
            fail(status && status->type == FileType::symbolicLink ? ELOOP : code, "mkdir", prefix);
        }
        // The umask may have taken bits away; the folder is exactly 700.
        if (created && ::fchmodat(current.get(), name.c_str(), 0700, 0) != 0) failErrno("chmod", prefix);
        current = std::move(next);
    }
}

// Returns true only when the permissions were changed. A missing path, a link, something other
// than a folder, or a folder of another user gives false.
bool restrictDirectoryToOwner(const std::filesystem::path& path) {
    // The descriptor pins the folder that was checked, so a link swapped in meanwhile is never changed.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.isOpen()) {
        if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR) return false;
        failErrno("open folder", path);
    }
    FileStatus status = descriptorStatus(fd.get(), path);
    if (status.ownerUserID != effectiveUserID() || !status.hasGroupOrOtherPermissions()) return false;
    if (::fchmod(fd.get(), 0700) != 0) failErrno("chmod", path);
    return true;
}

// Creates the file when it is missing and keeps the content of an existing one, as it is opened
// without truncation. The type and owner are checked before the permissions are touched.
void prepareOwnerOnlyFile(const std::filesystem::path& path) {
    FileDescriptor fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600));
    if (!fd.isOpen()) failErrno("open", path);
    FileStatus status = descriptorStatus(fd.get(), path);
    if (status.type != FileType::regular) throw NotRegularFileError(path);
    if (status.ownerUserID != effectiveUserID()) fail(EPERM, "open", path);
    // Exact whatever the umask, and tightened when an earlier run left it wider.
    if (status.permissionBits != 0600 && ::fchmod(fd.get(), 0600) != 0) failErrno("chmod", path);
    fd.close(path);
}

// The file must exist already, since nothing here creates it. Its folder is opened without
// following links and the file is then opened relative to that descriptor, so the folder cannot be
// exchanged between the two steps.
void appendToOwnerOnlyFile(const std::filesystem::path& path, std::string_view data, const AppendOptions& options) {
    FileDescriptor folder = openDirectoryRefusingLinks(path.parent_path());
    // Read access is requested only when the beginning has to be compared.
    const int access = options.requiredBeginning.empty() ? O_WRONLY : O_RDWR;
    FileDescriptor fd(::openat(folder.get(), path.filename().c_str(),
                               access | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.isOpen()) failErrno("open", path);
    FileStatus status = descriptorStatus(fd.get(), path);
    if (status.type != FileType::regular) throw NotRegularFileError(path);
    if (status.ownerUserID != effectiveUserID()) fail(EPERM, "open", path);
    // Confirms that the path still holds the expected file before anything is added. A file
    // shorter than the required text fails as well: with 12 bytes required and 5 present, the
    // count of 5 differs and ESTALE is thrown.
    if (!options.requiredBeginning.empty()) {
        std::string beginning(options.requiredBeginning.size(), '\0');
        ssize_t count = 0;
        do {
            count = ::pread(fd.get(), beginning.data(), beginning.size(), 0);
        } while (count < 0 && errno == EINTR);
        if (count < 0) failErrno("read", path);
        if (static_cast<std::size_t>(count) != beginning.size() || beginning != options.requiredBeginning) {
            fail(ESTALE, "append", path);
        }
    }
    // O_APPEND puts each write at the current end of the file, whatever was read before.
    writeAll(fd.get(), reinterpret_cast<const std::uint8_t*>(data.data()), data.size(), path);
    if (options.synchronize && ::fdatasync(fd.get()) != 0) failErrno("fdatasync", path);
    fd.close(path);
}

// A rename or new name is recorded in the folder, so syncing the file alone does not make the name
// survive a crash.
void synchronizeDirectory(const std::filesystem::path& path) {
    FileDescriptor fd(openDirectory(path));
    if (::fsync(fd.get()) != 0) failErrno("fsync", path);
    fd.close(path);
}

// ---- Reading ----

NotRegularFileError::NotRegularFileError(const std::filesystem::path& path)
    : std::system_error(EINVAL, std::generic_category(), "not a regular file: " + path.string()) {}

// The returned status was taken from the returned descriptor, so both describe the same file. Only
// a missing file gives nullopt; a link as the last component throws.
std::optional<OpenedFile> openRegularFileForReading(int directoryFD, const std::string& name,
                                                    const std::filesystem::path& pathForErrors) {
    FileDescriptor fd(openForReadingWithoutWaiting(directoryFD, name.c_str()));
    if (!fd.isOpen()) {
        if (errno == ENOENT) return std::nullopt;
        failErrno("open", pathForErrors);
    }
    FileStatus status = descriptorStatus(fd.get(), pathForErrors);
    if (status.type != FileType::regular) throw NotRegularFileError(pathForErrors);
    return OpenedFile{std::move(fd), status};
}

std::optional<OpenedFile> openRegularFileForReading(const std::filesystem::path& path) {
    return openRegularFileForReading(AT_FDCWD, path.string(), path);
}

Bytes readFile(const std::filesystem::path& path, std::size_t maxBytes, const std::function<void(const FileStatus&)>& check) {
    FileDescriptor fd(openForReadingWithoutWaiting(AT_FDCWD, path.c_str()));
    if (!fd.isOpen()) failErrno("open", path);
    FileStatus status = descriptorStatus(fd.get(), path);
    // Runs before any content is read, on the status of the file that will be read; an exception
    // from it abandons the read and closes the descriptor.
    if (check) check(status);
    return readOpenedFile(fd.get(), status, maxBytes, path);
}

// Reads from the descriptor's current offset to the end and leaves closing it to the caller.
// Content of exactly `maxBytes` is accepted.
Bytes readOpenedFile(int fd, const FileStatus& status, std::size_t maxBytes, const std::filesystem::path& pathForErrors) {
    // Turns down an oversized file before any memory is reserved for it. Other file types have no
    // dependable size and are bounded by the loop alone.
    if (status.type == FileType::regular && status.size > maxBytes) fail(EFBIG, "read", pathForErrors);

    Bytes data;
    data.reserve(status.type == FileType::regular ? static_cast<std::size_t>(status.size) : 0);
    std::uint8_t buffer[16384];
    for (;;) {
        ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) continue;
            failErrno("read", pathForErrors);
        }
        if (count == 0) break;
        // The file may have grown since fstat; the bound holds for what is actually read.
        if (data.size() + static_cast<std::size_t>(count) > maxBytes) fail(EFBIG, "read", pathForErrors);
        data.insert(data.end(), buffer, buffer + count);
    }
    return data;
}

Bytes readStoredDocument(const std::filesystem::path& path, std::size_t maxBytes) {
    try {
        return readFile(path, maxBytes);
    } catch (const std::system_error& error) {
        // Only an oversized document is moved aside; after any other failure the file stays in
        // place and the error goes on unchanged.
        if (error.code() != std::errc::file_too_large) throw;
    }
    // The move happens before the exception is built. If it fails, its own error is thrown
    // instead.
    throw DocumentTooLargeError(path, quarantine(path));
}

// The base class is initialised before the member, so the message is composed while
// `quarantinedAt` still holds the path that is then moved from.
DocumentTooLargeError::DocumentTooLargeError(const std::filesystem::path& path, std::filesystem::path quarantinedAt)
    : std::system_error(EFBIG, std::generic_category(),
                        "read " + path.string() + " (moved aside to " + quarantinedAt.string() + ")"),
      quarantinedAt_(std::move(quarantinedAt)) {}

// ---- Writing ----

void writeAtomically(const std::filesystem::path& path, std::span<const std::string_view> pieces,
                     const AtomicWriteOptions& options) {
    std::filesystem::path folder = path.parent_path();
    // A bare file name has an empty parent, which could not be opened for the folder sync at the
    // end.
    if (folder.empty()) folder = ".";
    // The temporary file shares the target's folder because a rename cannot cross file systems.
    // The name must keep the form that isTemporaryFileName recognises, or leftovers would never be
    // cleared.
    const std::filesystem::path temporary = folder / ("." + path.filename().string() + kTemporaryMarker +
                                                      hexEncoded(Crypto::randomBytes(kTemporarySuffixBytes)));

    // O_EXCL refuses a name that already exists, so nobody else's file is written to. Mode 0600
    // keeps the content private until the requested permissions are set.
    FileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.isOpen()) failErrno("create", temporary);
    try {
        // Exact permissions whatever the umask; never wider than asked.
        if (::fchmod(fd.get(), options.permissions) != 0) failErrno("fchmod", temporary);
        for (std::string_view piece : pieces) {
            writeAll(fd.get(), reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size(), temporary);
        }
        // Content must reach the disk before the rename; otherwise a crash could leave the final
        // name on an incomplete file.
        if (options.synchronize && ::fsync(fd.get()) != 0) failErrno("fsync", temporary);
        fd.close(temporary);
        // The callback sees the complete, closed file. If it throws, the temporary file is removed
        // and the target stays as it was.
        if (options.checkBeforeReplace) options.checkBeforeReplace(temporary);
        if (options.replaceExisting) {
            if (::rename(temporary.c_str(), path.c_str()) != 0) failErrno("rename", path);
        } else {
            // Fails when the target exists, leaving it untouched.
            moveAside(temporary, path);
        }
    } catch (...) {
        // Assigning an empty descriptor closes the file if it is still open, ahead of its removal.
        fd = FileDescriptor();
        ::unlink(temporary.c_str());
        throw;
    }
    // Outside the try block, since the new file is already in place: a failure here is reported,
    // but the replacement is not undone.
    if (options.synchronize) synchronizeDirectory(folder);
}

void writeAtomically(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size,
                     const AtomicWriteOptions& options) {
    // The span refers to this local view, which lives until the call returns.
    const std::string_view whole(reinterpret_cast<const char*>(data), size);
    writeAtomically(path, std::span(&whole, 1), options);
}

void writeAtomically(const std::filesystem::path& path, const Bytes& data, const AtomicWriteOptions& options) {
    writeAtomically(path, data.data(), data.size(), options);
}

void writeAtomically(const std::filesystem::path& path, std::string_view data, const AtomicWriteOptions& options) {
    writeAtomically(path, std::span(&data, 1), options);
}

// ---- Moving aside ----

std::filesystem::path quarantinePath(const std::filesystem::path& path) {
    // Keeps the extension last and makes the name unique: mission.json becomes
    // mission.invalid-<UUID>.json in the same folder.
    std::string name = path.stem().string() + ".invalid-" + UUID::random().uuidString() + path.extension().string();
    return path.parent_path() / name;
}

// Never replaces an existing `to`. Both paths must be on one file system, as neither a rename nor
// a hard link can cross over.
void moveAside(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
    // These two codes can mean that the flag is unsupported; anything else, EEXIST for a taken
    // target included, is a real failure.
    if (errno != EINVAL && errno != ENOSYS) failErrno("rename", from);
    // A file system without RENAME_NOREPLACE: a hard link refuses an existing target too.
    if (::link(from.c_str(), to.c_str()) != 0) failErrno("rename", from);
    // For a moment the file has both names. If the old one cannot be removed, the new one is taken
    // away again, and the first error is kept because that second removal may change errno.
    if (::unlink(from.c_str()) != 0) {
        int code = errno;
        ::unlink(to.c_str());
        fail(code, "rename", from);
    }
}

std::filesystem::path quarantine(const std::filesystem::path& path) {
    std::filesystem::path destination = quarantinePath(path);
    moveAside(path, destination);
    return destination;
}

// Returns how many files were removed; a missing folder counts as zero. Files modified at or after
// `processStart` are kept, as a write of the running process may still be using them.
std::size_t removeStaleTemporaryFiles(const std::filesystem::path& folder,
                                      std::chrono::system_clock::time_point processStart) {
    FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.isOpen()) {
        if (errno == ENOENT) return 0;
        failErrno("open folder", folder);
    }
    // The listing gets a descriptor of its own; `fd` stays for the removals.
    DIR* listing = ::fdopendir(::dup(fd.get()));
    if (listing == nullptr) failErrno("open folder", folder);
    // Names are collected first and removed after the listing is closed, so the folder does not
    // change while it is being read.
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (!isTemporaryFileName(name)) continue;
        struct stat info {};
        // An entry that vanished since it was listed, or cannot be examined, is skipped.
        if (::fstatat(fd.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        const auto changedAt = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
        if (S_ISREG(info.st_mode) && info.st_uid == effectiveUserID() && changedAt < processStart) stale.push_back(name);
    }
    ::closedir(listing);
    std::size_t removed = 0;
    for (const std::string& name : stale) {
        // A file that cannot be removed is left for a later run and simply not counted.
        if (::unlinkat(fd.get(), name.c_str(), 0) == 0) ++removed;
    }
    return removed;
}

}  // namespace zolvat::Files
