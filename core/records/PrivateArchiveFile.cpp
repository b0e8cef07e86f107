/*
 * Checks one archive file and its folder before loads and quarantines, and prepares the folder for
 * saves. Each check asks the file system afresh and sends a broken rule to refuse(), which never
 * returns, so the code after a check can rely on it. The object holds just a path, a byte bound
 * and the refusal callback, and no check result is kept between calls. write() itself judges only
 * the size, so prepareWrite() has to run before it, while read() and quarantine() run their own
 * checks.
 */
#include "core/records/PrivateArchiveFile.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <exception>
#include <system_error>

#include "base/Files.hpp"
#include "base/UUID.hpp"

namespace zolvat {

namespace {

// A trailing slash would make lstat follow a link at the end of the path instead of reporting it.
// "/a/b//" becomes "/a/b"; "/" alone stays, because the last character is never removed.
std::filesystem::path withoutTrailingSeparator(std::filesystem::path path) {
    std::string text = path.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// A second hard link would let the same contents be changed under another name, hence the link
// count of exactly 1. Size is left to the callers, which refuse it under different names.
bool isPrivateSingleLinkFile(const Files::FileStatus& status) {
    return status.type == Files::FileType::regular && status.linkCount == 1 &&
           status.ownerUserID == Files::effectiveUserID() && !status.hasGroupOrOtherPermissions();
}

void changePermissions(const std::filesystem::path& path, mode_t mode) {
    if (::chmod(path.c_str(), mode) != 0) {
        throw std::system_error(errno, std::generic_category(), "chmod " + path.string());
    }
}

}  // namespace

PrivateArchiveFile::PrivateArchiveFile(std::filesystem::path fileURL, std::uint64_t maximumBytes, Refuse refuse)
    : fileURL_(std::move(fileURL)), maximumBytes_(maximumBytes), refuse_(refuse) {}

// The callback leaves by throwing, which is why examine() needs no return after its catch.
void PrivateArchiveFile::refuse(Refusal refusal) const {
    refuse_(refusal);
    std::terminate();  // a Refuse that returns is a programming error
}

std::filesystem::path PrivateArchiveFile::storageDirectory() const {
    // absolute() comes first so that a bare name such as "a.json" gets the current directory and
    // not an empty parent. "/data/x/../y/a.json" gives "/data/y".
    return withoutTrailingSeparator(std::filesystem::absolute(fileURL_).parent_path().lexically_normal());
}

std::optional<Files::FileStatus> PrivateArchiveFile::examine(const std::filesystem::path& path,
                                                            Refusal onFailure) const {
    try {
        return Files::linkStatus(path);
    } catch (const std::system_error&) {
        refuse(onFailure);
    }
}

void PrivateArchiveFile::validateStorageDirectory(StorageDirectoryCheck check) const {
    const std::filesystem::path folder = storageDirectory();
    // No link anywhere on the way, the folder itself included. Each step is examined itself, so a
    // dangling link is caught too: a resolver stops at the first missing folder and misses it.
    std::filesystem::path prefix;
    // For "/data/store" the prefixes examined are "/", "/data" and "/data/store".
    for (const auto& component : folder) {
        if (component.empty()) continue;
        prefix /= component;
        std::optional<Files::FileStatus> step = examine(prefix, Refusal::invalidStorageDirectory);
        // Nothing can exist below a missing step, so the walk ends here without a refusal; whether
        // the folder may be missing is decided below.
        if (!step) break;
        if (step->type == Files::FileType::symbolicLink) refuse(Refusal::invalidStorageDirectory);
    }

    // Owner and permissions are judged for the folder itself only: the folders above it may belong
    // to the system.
    std::optional<Files::FileStatus> status = examine(folder, Refusal::invalidStorageDirectory);
    if (!status) {
        if (check.requireExisting) refuse(Refusal::invalidStorageDirectory);
        return;
    }
    if (status->type != Files::FileType::directory || status->ownerUserID != Files::effectiveUserID() ||
        (check.requirePrivatePermissions && status->hasGroupOrOtherPermissions())) {
        refuse(Refusal::invalidStorageDirectory);
    }
}

void PrivateArchiveFile::validateArchiveFile(ArchiveFileCheck check) const {
    std::optional<Files::FileStatus> status = examine(fileURL_, Refusal::invalidArchiveFile);
    if (!status) {
        if (check.requireExisting) refuse(Refusal::archiveDoesNotExist);
        return;
    }
    // Too large a file is invalidArchiveFile here, but archiveTooLarge in read(). An empty file
    // passes, so a save can replace one that read() refuses.
    if (!isPrivateSingleLinkFile(*status) || status->size > maximumBytes_) refuse(Refusal::invalidArchiveFile);
}

std::optional<std::string> PrivateArchiveFile::read() const {
    // A missing folder is let through: the file is then missing too, and the result is nothing
    // instead of a refusal.
    validateStorageDirectory({.requireExisting = false, .requirePrivatePermissions = true});

    std::optional<Files::FileStatus> status = examine(fileURL_, Refusal::invalidArchiveFile);
    if (!status) return std::nullopt;
    if (!isPrivateSingleLinkFile(*status)) refuse(Refusal::invalidArchiveFile);
    // An empty file counts as out of bounds, not as malformed.
    if (status->size - 1 >= maximumBytes_) refuse(Refusal::archiveTooLarge);

    // The path could be pointed at another file between the check above and the opening. Device
    // and inode together identify a file, so both are compared, and the privacy rules are applied
    // again to what was opened.
    Bytes bytes = Files::readFile(fileURL_, maximumBytes_, [&](const Files::FileStatus& opened) {
        // The file read must be the file checked.
        if (opened.device != status->device || opened.inode != status->inode || !isPrivateSingleLinkFile(opened)) {
            refuse(Refusal::invalidArchiveFile);
        }
    });
    return std::string(bytes.begin(), bytes.end());
}

void PrivateArchiveFile::prepareWrite() const {
    // Comes before any change, so a link on the way or a folder that is too open is refused before
    // anything is created or its mode is set.
    validateStorageDirectory({.requireExisting = false, .requirePrivatePermissions = true});
    const std::filesystem::path folder = storageDirectory();
    Files::createOwnerOnlyDirectories(folder);
    // An existing folder got here without group or other bits, so for it this can only settle the
    // owner's bits, for example 0500 to 0700.
    changePermissions(folder, 0700);
    // Now the folder must exist, and the rules are tested on what is really there after the
    // creation.
    validateStorageDirectory({.requireExisting = true, .requirePrivatePermissions = true});
    validateArchiveFile({.requireExisting = false});
}

void PrivateArchiveFile::write(std::string_view bytes) const {
    if (bytes.size() > maximumBytes_) refuse(Refusal::archiveTooLarge);
    // The temporary file is 0600 from its creation, so no later permission step can leave a
    // file that every following load and save would refuse.
    Files::writeAtomically(fileURL_, bytes, Files::AtomicWriteOptions{.permissions = 0600, .synchronize = true});
}

std::filesystem::path PrivateArchiveFile::quarantine() const {
    validateStorageDirectory({.requireExisting = true, .requirePrivatePermissions = true});
    validateArchiveFile({.requireExisting = true});
    // The random part keeps files set aside earlier from being overwritten: "log.json" becomes
    // "log.invalid-<UUID>.json".
    const std::filesystem::path destination =
        fileURL_.parent_path() / (fileURL_.stem().string() + ".invalid-" + UUID::random().uuidString() + ".json");
    Files::moveAside(fileURL_, destination);
    changePermissions(destination, 0600);
    return destination;
}

}  // namespace zolvat
