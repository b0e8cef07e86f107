#pragma once

// Owner-only folders and files, checked before use and replaced atomically. Failures of the
// system calls travel as std::system_error whose message names the path.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "base/Bytes.hpp"

namespace zolvat::Files {

// A file descriptor that closes itself.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor();

    int get() const { return fd_; }
    bool isOpen() const { return fd_ >= 0; }
    int release();
    // Closes now and reports a failed close (which can lose written data).
    void close(const std::filesystem::path& pathForErrors);

private:
    int fd_ = -1;
};

enum class FileType { regular, directory, symbolicLink, other };

struct FileStatus {
    FileType type = FileType::other;
    uid_t ownerUserID = 0;
    gid_t groupID = 0;
    mode_t permissionBits = 0;  // mode & 07777
    std::uint64_t linkCount = 0;
    std::uint64_t size = 0;
    dev_t device = 0;
    ino_t inode = 0;

    // Group or other permission bits are set (mode & 077).
    bool hasGroupOrOtherPermissions() const { return (permissionBits & 077) != 0; }
    bool operator==(const FileStatus&) const = default;
};

uid_t effectiveUserID();

// lstat: the entry itself, never what a link points at; nullopt when nothing is there.
std::optional<FileStatus> linkStatus(const std::filesystem::path& path);
// lstat relative to a folder descriptor; nullopt when nothing is there.
std::optional<FileStatus> linkStatusAt(int directoryFD, const std::string& name, const std::filesystem::path& pathForErrors);
FileStatus descriptorStatus(int fd, const std::filesystem::path& pathForErrors);

// Opens a folder read-only where no component of the path may be a symbolic link
// (openat2 with RESOLVE_NO_SYMLINKS, or a walk with O_NOFOLLOW on kernels without it).
FileDescriptor openDirectoryRefusingLinks(const std::filesystem::path& path);
namespace detail {
// The walk alone, for kernels without openat2.
FileDescriptor openDirectoryWalkingWithoutLinks(const std::filesystem::path& path);
}  // namespace detail

// mkdir -p: every folder this call creates, intermediate ones included, gets mode 700 exactly
// (whatever the umask). Existing folders are left as they are; an existing non-folder fails
// (ENOTDIR). A symbolic link anywhere on the path fails with ELOOP, as the archive stores refuse
// it, so no writer creates or writes through a planted link.
void createOwnerOnlyDirectories(const std::filesystem::path& path);

// Sets an existing folder of the effective user that has group or other bits to 700; true when it
// changed it. Nothing there, a link, something that is not a folder or another user's folder is
// left alone (false): the stores inside refuse those themselves.
bool restrictDirectoryToOwner(const std::filesystem::path& path);

// Makes sure the file at `path` is a regular file of the effective user with mode 600, creating it
// empty when nothing is there. For a file another library opens and writes itself (SQLite), which
// then creates its side files (journal, WAL) with the same mode. A link fails with ELOOP, a folder
// with EISDIR, anything else but a regular file with NotRegularFileError, another user's file with
// EPERM.
void prepareOwnerOnlyFile(const std::filesystem::path& path);

struct AppendOptions {
    // fdatasync after the write, for stores that must survive a crash.
    bool synchronize = false;
    // The file must begin with these bytes, or nothing is appended (ESTALE): a journal appends
    // only to the journal it began.
    std::string_view requiredBeginning;
};

// Appends `data` to the existing regular file of the effective user at `path`, reached without a
// link anywhere on the path (ELOOP), in one write where the system allows: a kill cuts it at
// most at its end. Nothing there fails with ENOENT, another user's file with EPERM.
void appendToOwnerOnlyFile(const std::filesystem::path& path, std::string_view data, const AppendOptions& options = {});

// Thrown where a regular file is expected and something else is there (a folder, FIFO, device or
// socket); a std::system_error with EINVAL, so callers that need no distinction need no new case.
class NotRegularFileError : public std::system_error {
public:
    explicit NotRegularFileError(const std::filesystem::path& path);
};

// A file opened for reading, with the fstat of the very descriptor that will be read.
struct OpenedFile {
    FileDescriptor descriptor;
    FileStatus status;
};

// Opens `name` in the folder `directoryFD` for reading so that nothing placed at the path can hang
// or redirect the reader: a final link is never followed (ELOOP), a FIFO or device never blocks the
// open (O_NONBLOCK), and anything but a regular file is refused (NotRegularFileError). nullopt when
// nothing is there; any other failure throws std::system_error naming `pathForErrors`.
std::optional<OpenedFile> openRegularFileForReading(int directoryFD, const std::string& name,
                                                    const std::filesystem::path& pathForErrors);
std::optional<OpenedFile> openRegularFileForReading(const std::filesystem::path& path);

// Opens without following a final link (ELOOP for a link) and reads at most `maxBytes`;
// a larger file fails with EFBIG. `check` sees the opened file's fstat before anything is read
// and may throw its own error, so the checked file is the one read.
Bytes readFile(const std::filesystem::path& path, std::size_t maxBytes,
               const std::function<void(const FileStatus&)>& check = {});
// Reads the rest of a file opened by the caller, whose fstat is `status`, with readFile's bound.
Bytes readOpenedFile(int fd, const FileStatus& status, std::size_t maxBytes, const std::filesystem::path& pathForErrors);

struct AtomicWriteOptions {
    mode_t permissions = 0600;
    // fsync the file before the rename and its folder after, for stores that must survive a crash.
    bool synchronize = false;
    // When false the rename never replaces a file already at the path (EEXIST): creation is
    // exclusive, and a reader still sees the whole new file or nothing.
    bool replaceExisting = true;
    // Sees the complete, closed temporary file before it replaces `path`; throwing leaves `path`
    // as it was. For stores that read back what they wrote before they let it count.
    std::function<void(const std::filesystem::path& temporary)> checkBeforeReplace = nullptr;
};

// Writes a temporary file in the same folder (created 0600 with O_CREAT|O_EXCL|O_NOFOLLOW), then
// renames it over `path`: a reader sees the whole old or the whole new file. The temporary is
// removed on every failure.
void writeAtomically(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size,
                     const AtomicWriteOptions& options = {});
void writeAtomically(const std::filesystem::path& path, const Bytes& data, const AtomicWriteOptions& options = {});
void writeAtomically(const std::filesystem::path& path, std::string_view data, const AtomicWriteOptions& options = {});
// The file's bytes are `pieces` one after another: a document held in parts is written without
// first being joined.
void writeAtomically(const std::filesystem::path& path, std::span<const std::string_view> pieces,
                     const AtomicWriteOptions& options = {});

// Removes the temporary files that writeAtomically left in `folder` when its process was killed:
// only names of its form, regular files of the effective user, last changed before
// `processStart` (so a write under way in this process or a later one is never touched). Returns
// how many it removed; a missing folder removes nothing.
std::size_t removeStaleTemporaryFiles(const std::filesystem::path& folder,
                                      std::chrono::system_clock::time_point processStart);

// A stored document larger than its bound; it was moved aside to `quarantinedAt`.
class DocumentTooLargeError : public std::system_error {
public:
    DocumentTooLargeError(const std::filesystem::path& path, std::filesystem::path quarantinedAt);
    const std::filesystem::path& quarantinedAt() const { return quarantinedAt_; }

private:
    std::filesystem::path quarantinedAt_;
};

// Reads a document one of our stores keeps, failing as readFile does. The bound is checked on the
// opened file before anything is read; a larger file is moved to a fresh quarantinePath, kept for
// the user rather than replaced unseen by the next save, and DocumentTooLargeError thrown.
Bytes readStoredDocument(const std::filesystem::path& path, std::size_t maxBytes);

// "name.invalid-<UUID>.ext" beside "name.ext" (no extension: "name.invalid-<UUID>"), a fresh UUID each call.
std::filesystem::path quarantinePath(const std::filesystem::path& path);
// Renames `from` to `to` without replacing anything already at `to` (EEXIST).
void moveAside(const std::filesystem::path& from, const std::filesystem::path& to);
// Moves the file to a fresh quarantinePath and returns that path.
std::filesystem::path quarantine(const std::filesystem::path& path);

// fsync of a folder, so a rename or creation in it survives a crash.
void synchronizeDirectory(const std::filesystem::path& path);

}  // namespace zolvat::Files
