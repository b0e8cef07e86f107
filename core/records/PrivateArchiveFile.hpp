#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/Files.hpp"

namespace zolvat {

// The folder and file rules of a store that keeps one owner-only JSON archive: no link anywhere
// in the folder's path; folder and file owned by the effective user without group or other
// permission bits; a single-link regular file within a size bound; atomic replacement; an
// unreadable file moved aside, never deleted or repaired. The stores give the steps their own
// errors and formats.
class PrivateArchiveFile {
public:
    enum class Refusal { invalidStorageDirectory, invalidArchiveFile, archiveDoesNotExist, archiveTooLarge };
    // Throws the store's own error for a refusal; it must not return.
    using Refuse = void (*)(Refusal);

    PrivateArchiveFile(std::filesystem::path fileURL, std::uint64_t maximumBytes, Refuse refuse);

    const std::filesystem::path& fileURL() const { return fileURL_; }
    // The file's folder, absolute, with "." and ".." folded away.
    std::filesystem::path storageDirectory() const;

    struct StorageDirectoryCheck {
        bool requireExisting = false;
        bool requirePrivatePermissions = true;
    };
    struct ArchiveFileCheck {
        bool requireExisting = false;
    };

    void validateStorageDirectory(StorageDirectoryCheck check) const;
    // A missing file, when required, is refused as archiveDoesNotExist.
    void validateArchiveFile(ArchiveFileCheck check) const;

    // The archive's bytes, or nothing when there is no file. Refuses a file outside the rules and
    // one whose size lies outside 1...maximumBytes (archiveTooLarge, an empty file included).
    // Never changes the file system.
    std::optional<std::string> read() const;

    // Everything before a write: checks the folder, creates it (and any missing folder above it)
    // owner-only, sets it to 700, checks it again and checks an existing file. A folder that is
    // too open is refused, never repaired.
    void prepareWrite() const;
    // Refuses more than maximumBytes (archiveTooLarge), then replaces the file in one step with a
    // file that is 0600 from its creation, synchronised to disk.
    void write(std::string_view bytes) const;

    // Moves the checked file to "<name>.invalid-<UUID>.json" in the same folder, sets it to 600
    // and returns the new path. A file outside the rules is never moved.
    std::filesystem::path quarantine() const;

private:
    [[noreturn]] void refuse(Refusal refusal) const;
    // lstat: nothing when the entry is missing; any other failure is refused as `onFailure`.
    std::optional<Files::FileStatus> examine(const std::filesystem::path& path, Refusal onFailure) const;

    std::filesystem::path fileURL_;
    std::uint64_t maximumBytes_;
    Refuse refuse_;
};

}  // namespace zolvat
