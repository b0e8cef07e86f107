/*
 * Keeps one journal file inside a folder whose descriptor is opened and checked on construction;
 * the reads, the temporary file, the rename and the unlink all go through that descriptor. The two
 * compare operations build on the others: they read the stored bytes, have the caller prove that
 * they decode, compare them, change the file and read again to confirm. Failed checks and failed
 * system calls both surface as CrashSafeJournalRefusal, the latter with its stage, while errors
 * thrown by the caller's own functions pass through unchanged.
 */
#include "core/records/CrashSafeJournalDirectory.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string_view>
#include <system_error>

#include "base/UUID.hpp"
#include "core/records/TemporaryFileCleanup.hpp"

namespace zolvat {

namespace {

using DirectoryStage = CrashSafeJournalStage;
using RefusalCase = CrashSafeJournalRefusal::Case;

constexpr std::size_t kReadChunkBytes = 4096;

[[noreturn]] void refuseDirectory(RefusalCase kind) { throw CrashSafeJournalRefusal(kind); }
[[noreturn]] void failDirectoryAt(DirectoryStage stage) { throw CrashSafeJournalRefusal(RefusalCase::ioFailure, stage); }

// A short write continues from where it stopped and an interrupted one is tried again. A count of
// zero is a failure, since repeating it might never end. Empty data leaves the file empty.
void writeAll(int fd, const Bytes& data) {
    std::size_t written = 0;
    while (written < data.size()) {
        ssize_t count = ::write(fd, data.data() + written, data.size() - written);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) failDirectoryAt(DirectoryStage::writeTemporary);
        written += static_cast<std::size_t>(count);
    }
}

// Closes the temporary file on every path and unlinks it unless the rename consumed it.
class TemporaryFile {
public:
    TemporaryFile(int directoryFD, std::string name, int fd) : directoryFD_(directoryFD), name_(std::move(name)), fd_(fd) {}
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() { closeAndUnlinkTemporaryFile(fd_, remove_, name_, directoryFD_); }

    // To be called only after the rename has succeeded: the temporary name is gone by then, so the
    // destructor has just the descriptor to close.
    void renamed() { remove_ = false; }

private:
    int directoryFD_;
    std::string name_;
    int fd_;
    bool remove_ = true;
};

}  // namespace

// The text ends with the stage's number, not its name: a failure at openJournal reads "at stage
// 2". Reordering CrashSafeJournalStage therefore changes these messages.
CrashSafeJournalRefusal::CrashSafeJournalRefusal(Case kind, std::optional<CrashSafeJournalStage> stage)
    : CaseError(kind, caseText(kind) + (stage ? " at stage " + std::to_string(static_cast<int>(*stage)) : std::string())),
      stage_(stage) {}

// An empty path is not absolute, so it is refused as well.
bool CrashSafeJournalDirectory::isUsableDirectoryURL(const std::filesystem::path& directoryURL) {
    return directoryURL.is_absolute() && directoryURL != "/";
}

CrashSafeJournalDirectory::CrashSafeJournalDirectory(const CrashSafeJournalLocation& location) : location_(location) {
    // Whatever standard exception keeps the folder from opening becomes this one case; the cause
    // is not kept.
    try {
        fd_ = Files::openDirectoryRefusingLinks(location.directoryURL);
    } catch (const std::exception&) {
        refuseDirectory(RefusalCase::directoryUnavailable);
    }
    struct stat status {};
    if (::fstat(fd_.get(), &status) != 0) failDirectoryAt(DirectoryStage::inspectDirectory);
    if (!S_ISDIR(status.st_mode)) refuseDirectory(RefusalCase::directoryNotDirectory);
    if (status.st_uid != location.expectedOwnerUID || status.st_gid != location.expectedOwnerGID) {
        refuseDirectory(RefusalCase::directoryOwnershipMismatch);
    }
    // Only the nine permission bits count: 0750 is refused, while 02700 passes because the
    // set-group-ID bit lies outside the mask.
    if ((status.st_mode & 0777) != 0700) refuseDirectory(RefusalCase::directoryPermissionsMismatch);
}

std::optional<Bytes> CrashSafeJournalDirectory::readJournal(DirectoryStage readStage) const {
    // A FIFO or device at the journal's name is refused, never waited on.
    std::optional<Files::OpenedFile> file;
    try {
        file = Files::openRegularFileForReading(fd(), location_.fileName, location_.directoryURL / location_.fileName);
    } catch (const Files::NotRegularFileError&) {
        refuseDirectory(RefusalCase::journalNotRegular);
    } catch (const std::system_error&) {
        failDirectoryAt(DirectoryStage::openJournal);
    }
    if (!file) return std::nullopt;
    const Files::FileStatus& status = file->status;
    // Linux has no open flag that refuses a hard-linked file, so the refusal follows the open.
    if (location_.refuseHardLinksAtOpen && status.linkCount > 1) failDirectoryAt(DirectoryStage::openJournal);
    // The first check to fail decides the refusal, so a journal with both a wrong owner and wrong
    // permissions is reported for its owner.
    if (status.ownerUserID != location_.expectedOwnerUID || status.groupID != location_.expectedOwnerGID) {
        refuseDirectory(RefusalCase::journalOwnershipMismatch);
    }
    if ((status.permissionBits & 0777) != 0600) refuseDirectory(RefusalCase::journalPermissionsMismatch);
    // Zero links are refused too: the file's last name was removed after it was opened.
    if (status.linkCount != 1) refuseDirectory(RefusalCase::journalLinkCountMismatch);
    if (status.size > location_.maximumJournalBytes) refuseDirectory(RefusalCase::journalOversized);
    // Bounded while reading too: the file may grow after the fstat.
    Bytes data;
    std::array<std::uint8_t, kReadChunkBytes> chunk{};
    while (true) {
        ssize_t count = ::read(file->descriptor.get(), chunk.data(), chunk.size());
        if (count < 0) {
            if (errno == EINTR) continue;
            failDirectoryAt(readStage);
        }
        if (count == 0) break;
        // Checked before the chunk is appended, so the data never exceeds the limit. With a limit
        // of 10000, reads of 4096, 4096 and 1808 bytes are accepted and one further byte is
        // refused.
        if (data.size() + static_cast<std::size_t>(count) > location_.maximumJournalBytes) refuseDirectory(RefusalCase::journalOversized);
        data.insert(data.end(), chunk.begin(), chunk.begin() + count);
    }
    return data;
}

void CrashSafeJournalDirectory::replaceJournal(const Bytes& bytes) const {
    {
        const std::string temporaryName = location_.temporaryPrefix + UUID::random().uuidString() + ".tmp";
        // O_EXCL makes an existing file of that name a failure instead of reusing it. The file
        // lies in the journal's own folder because a rename cannot cross file systems.
        int fd = ::openat(this->fd(), temporaryName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) failDirectoryAt(DirectoryStage::createTemporary);
        TemporaryFile temporary(this->fd(), temporaryName, fd);
        // The process umask can clear bits from the mode given to openat; without this the new
        // journal might fail the 0600 check when read back.
        if (::fchmod(fd, 0600) != 0) failDirectoryAt(DirectoryStage::createTemporary);
        writeAll(fd, bytes);
        // fsync is the full synchronisation on Linux: it flushes the device cache too.
        if (::fsync(fd) != 0) failDirectoryAt(DirectoryStage::synchronizeTemporary);
        // The content is synchronised before the rename, so a crash cannot leave the journal's
        // name on a file whose bytes were never stored.
        if (::renameat(this->fd(), temporaryName.c_str(), this->fd(), location_.fileName.c_str()) != 0) {
            failDirectoryAt(DirectoryStage::replaceJournal);
        }
        temporary.renamed();
    }
    // Makes the rename itself durable. If this fails the caller gets an error although the new
    // journal already stands under its name.
    if (::fsync(fd()) != 0) failDirectoryAt(DirectoryStage::synchronizeDirectory);
}

void CrashSafeJournalDirectory::removeJournal() const {
    // A journal that is already gone is a failure here, not a success.
    if (::unlinkat(fd(), location_.fileName.c_str(), 0) != 0) failDirectoryAt(DirectoryStage::removeJournal);
    if (::fsync(fd()) != 0) failDirectoryAt(DirectoryStage::synchronizeDirectory);
}

void CrashSafeJournalDirectory::compareAndReplace(const Bytes& replacement,
                                                  const std::function<std::optional<Bytes>()>& expected,
                                                  const ProveDecodable& proveDecodable) const {
    std::optional<Bytes> current = readJournal(DirectoryStage::inspectJournal);
    // A stored journal that does not decode is evidence: never overwritten.
    if (current) proveDecodable(*current);
    // Two empty optionals are equal, so expecting no file is how a first journal gets written; a
    // file missing where bytes were expected is a mismatch.
    if (current != expected()) refuseDirectory(RefusalCase::compareAndSwapMismatch);
    replaceJournal(replacement);
    if (readJournal(DirectoryStage::verifyJournal) != replacement) refuseDirectory(RefusalCase::readBackMismatch);
}

void CrashSafeJournalDirectory::compareAndRemove(const Bytes& expected, const ProveDecodable& proveDecodable,
                                                 RemovalOrder order) const {
    std::optional<Bytes> current = readJournal(DirectoryStage::removeJournal);
    if (!current) refuseDirectory(RefusalCase::compareAndSwapMismatch);
    // Removal needs both steps in either order. For stored bytes that differ and do not decode,
    // proving first lets the caller's error out, while comparing first gives
    // compareAndSwapMismatch.
    if (order == RemovalOrder::proveBeforeComparing) proveDecodable(*current);
    if (*current != expected) refuseDirectory(RefusalCase::compareAndSwapMismatch);
    if (order == RemovalOrder::compareBeforeProving) proveDecodable(*current);
    removeJournal();
    // A journal found under the name now fails the removal, whatever it contains.
    if (readJournal(DirectoryStage::verifyJournal)) refuseDirectory(RefusalCase::readBackMismatch);
}

}  // namespace zolvat
