#include "core/fan/FanRecoveryJournalStore.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "base/Files.hpp"
#include "core/fan/FanRecoveryJournalProvisioner.hpp"
#include "core/records/SharedHelpers.hpp"

namespace zolvat {

namespace {

using Stage = FanRecoveryJournalStoreStage;
using StoreError = FanRecoveryJournalStoreError;
using Case = StoreError::Case;

constexpr std::array<std::string_view, 12> kStageNames{
    "openDirectory",  "inspectDirectory", "openJournal",          "inspectJournal",
    "readJournal",    "createTemporary",  "writeTemporary",       "synchronizeTemporary",
    "replaceJournal", "removeJournal",    "synchronizeDirectory", "verifyJournal",
};

constexpr std::array<std::string_view, 14> kCaseNames{
    "journalMalformed",         "ioFailure",
    "invalidConfiguration",     "directoryUnavailable",
    "directoryNotDirectory",    "directoryOwnershipMismatch",
    "directoryPermissionsMismatch", "journalNotRegular",
    "journalOwnershipMismatch", "journalPermissionsMismatch",
    "journalLinkCountMismatch", "journalOversized",
    "journalCompareAndSwapMismatch", "readBackMismatch",
};

constexpr std::size_t kMaximumFileNameBytes = 64;
constexpr std::size_t kReadChunkBytes = 4096;

[[noreturn]] void fail(Case kind) { throw StoreError(kind); }
[[noreturn]] void failAt(Stage stage) { throw StoreError::ioFailure(stage); }

bool isValidFileName(std::string_view name) {
    if (name.empty() || name.size() > kMaximumFileNameBytes || name == "." || name == "..") return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    });
}

// The codec's refusals are the journal's fault; anything else is a failure at `stage`.
template <class Operation>
auto throughCodec(Stage stage, Operation operation) {
    try {
        return operation();
    } catch (const FanRecoveryJournalCodecError& error) {
        throw StoreError::journalMalformed(error);
    } catch (const std::exception&) {
        failAt(stage);
    }
}

Bytes encodeJournal(const FanRecoveryJournal& journal, Date now, Stage stage) {
    return throughCodec(stage, [&] { return FanRecoveryJournalCodec::encode(journal, now); });
}

void proveDecodable(const Bytes& data, Date now, Stage stage) {
    throughCodec(stage, [&] { return FanRecoveryJournalCodec::decode(data, now); });
}

class OpenFolder {
public:
    OpenFolder(const FanRecoveryJournalStore& store) : store_(store) {
        const auto& path = store.directoryURL();
        if (!path.is_absolute() || path == "/" || !isValidFileName(store.fileName())) fail(Case::invalidConfiguration);
        try {
            fd_ = Files::openDirectoryRefusingLinks(path);
        } catch (const std::exception&) {
            fail(Case::directoryUnavailable);
        }
        struct stat status {};
        if (::fstat(fd_.get(), &status) != 0) failAt(Stage::inspectDirectory);
        if (!S_ISDIR(status.st_mode)) fail(Case::directoryNotDirectory);
        if (status.st_uid != store.expectedOwnerUID() || status.st_gid != store.expectedOwnerGID()) {
            fail(Case::directoryOwnershipMismatch);
        }
        if ((status.st_mode & 0777) != 0700) fail(Case::directoryPermissionsMismatch);
    }

    int fd() const { return fd_.get(); }

    // The journal's bytes, or nullopt when there is no file. Read errors report `readStage`.
    std::optional<Bytes> readJournal(Stage readStage) const {
        Files::FileDescriptor file(::openat(fd(), store_.fileName().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!file.isOpen()) {
            if (errno == ENOENT) return std::nullopt;
            failAt(Stage::openJournal);
        }
        struct stat status {};
        if (::fstat(file.get(), &status) != 0) failAt(Stage::inspectJournal);
        if (!S_ISREG(status.st_mode)) fail(Case::journalNotRegular);
        if (status.st_uid != store_.expectedOwnerUID() || status.st_gid != store_.expectedOwnerGID()) {
            fail(Case::journalOwnershipMismatch);
        }
        if ((status.st_mode & 0777) != 0600) fail(Case::journalPermissionsMismatch);
        if (status.st_nlink != 1) fail(Case::journalLinkCountMismatch);
        if (static_cast<std::uint64_t>(status.st_size) > FanRecoveryJournalCodec::maximumEncodedBytes) {
            fail(Case::journalOversized);
        }
        // Bounded while reading too: the file may grow after the fstat.
        Bytes data;
        std::array<std::uint8_t, kReadChunkBytes> chunk{};
        while (true) {
            ssize_t count = ::read(file.get(), chunk.data(), chunk.size());
            if (count < 0) {
                if (errno == EINTR) continue;
                failAt(readStage);
            }
            if (count == 0) break;
            if (data.size() + static_cast<std::size_t>(count) > FanRecoveryJournalCodec::maximumEncodedBytes) {
                fail(Case::journalOversized);
            }
            data.insert(data.end(), chunk.begin(), chunk.begin() + count);
        }
        return data;
    }

private:
    const FanRecoveryJournalStore& store_;
    Files::FileDescriptor fd_;
};

void writeAll(int fd, const Bytes& data) {
    std::size_t written = 0;
    while (written < data.size()) {
        ssize_t count = ::write(fd, data.data() + written, data.size() - written);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) failAt(Stage::writeTemporary);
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

    int fd() const { return fd_; }
    const std::string& name() const { return name_; }
    void renamed() { remove_ = false; }

private:
    int directoryFD_;
    std::string name_;
    int fd_;
    bool remove_ = true;
};

}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(FanRecoveryJournalStoreStage, kStageNames)

std::string_view toString(FanRecoveryJournalStoreError::Case kind) {
    return kCaseNames.at(static_cast<std::size_t>(kind));
}

FanRecoveryJournalStoreError::FanRecoveryJournalStoreError(Case kind)
    : FanRecoveryJournalStoreError(kind, std::nullopt, std::nullopt) {}

FanRecoveryJournalStoreError::FanRecoveryJournalStoreError(Case kind, std::optional<FanRecoveryJournalCodecError> codecError,
                                                           std::optional<FanRecoveryJournalStoreStage> stage)
    : Error("Fan recovery journal store: " + std::string(zolvat::toString(kind)) +
            (stage ? " at " + std::string(zolvat::toString(*stage)) : std::string()) +
            (codecError ? " (" + std::string(codecError->what()) + ")" : std::string())),
      kind_(kind),
      codecError_(std::move(codecError)),
      stage_(stage) {}

FanRecoveryJournalStoreError FanRecoveryJournalStoreError::journalMalformed(const FanRecoveryJournalCodecError& error) {
    return FanRecoveryJournalStoreError(Case::journalMalformed, error, std::nullopt);
}

FanRecoveryJournalStoreError FanRecoveryJournalStoreError::ioFailure(FanRecoveryJournalStoreStage stage) {
    return FanRecoveryJournalStoreError(Case::ioFailure, std::nullopt, stage);
}

FanRecoveryJournalStore::FanRecoveryJournalStore(std::filesystem::path directoryURL, std::string fileName,
                                                 std::uint32_t expectedOwnerUID, std::uint32_t expectedOwnerGID)
    : directoryURL_(std::move(directoryURL)),
      fileName_(std::move(fileName)),
      expectedOwnerUID_(expectedOwnerUID),
      expectedOwnerGID_(expectedOwnerGID) {}

const std::filesystem::path& FanRecoveryJournalStore::defaultDirectoryURL() {
    static const std::filesystem::path directory = [] {
        std::filesystem::path path = FanRecoveryJournalProvisioner::defaultAnchorURL();
        for (const auto& component : FanRecoveryJournalProvisioner::defaultComponents()) path /= component;
        return path;
    }();
    return directory;
}

const std::string& FanRecoveryJournalStore::defaultFileName() {
    static const std::string name = "fan-recovery-v1.json";
    return name;
}

std::optional<FanRecoveryJournal> FanRecoveryJournalStore::load(Date now) const {
    OpenFolder folder(*this);
    auto data = folder.readJournal(Stage::readJournal);
    if (!data) return std::nullopt;
    return throughCodec(Stage::readJournal, [&] { return FanRecoveryJournalCodec::decode(*data, now); });
}

void FanRecoveryJournalStore::replace(const FanRecoveryJournal& journal, const std::optional<FanRecoveryJournal>& expected,
                                      Date now) const {
    Bytes encoded = encodeJournal(journal, now, Stage::writeTemporary);
    OpenFolder folder(*this);
    auto current = folder.readJournal(Stage::inspectJournal);
    // An unreadable or invalid journal is never silently overwritten.
    if (current) proveDecodable(*current, now, Stage::inspectJournal);
    if (expected) {
        Bytes expectedBytes = encodeJournal(*expected, now, Stage::inspectJournal);
        if (!current || *current != expectedBytes) fail(Case::journalCompareAndSwapMismatch);
    } else if (current) {
        fail(Case::journalCompareAndSwapMismatch);
    }

    {
        std::string temporaryName = ".fan-recovery-" + UUID::random().uuidString() + ".tmp";
        int fd = ::openat(folder.fd(), temporaryName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) failAt(Stage::createTemporary);
        TemporaryFile temporary(folder.fd(), temporaryName, fd);
        if (::fchmod(fd, 0600) != 0) failAt(Stage::createTemporary);
        writeAll(fd, encoded);
        if (::fsync(fd) != 0) failAt(Stage::synchronizeTemporary);
        if (::renameat(folder.fd(), temporaryName.c_str(), folder.fd(), fileName_.c_str()) != 0) {
            failAt(Stage::replaceJournal);
        }
        temporary.renamed();
    }
    if (::fsync(folder.fd()) != 0) failAt(Stage::synchronizeDirectory);

    auto readBack = folder.readJournal(Stage::verifyJournal);
    if (!readBack || *readBack != encoded) fail(Case::readBackMismatch);
}

void FanRecoveryJournalStore::remove(const FanRecoveryJournal& expected, Date now) const {
    Bytes expectedBytes = encodeJournal(expected, now, Stage::removeJournal);
    OpenFolder folder(*this);
    auto current = folder.readJournal(Stage::removeJournal);
    if (!current) fail(Case::journalCompareAndSwapMismatch);
    proveDecodable(*current, now, Stage::removeJournal);
    if (*current != expectedBytes) fail(Case::journalCompareAndSwapMismatch);
    if (::unlinkat(folder.fd(), fileName_.c_str(), 0) != 0) failAt(Stage::removeJournal);
    if (::fsync(folder.fd()) != 0) failAt(Stage::synchronizeDirectory);
    if (folder.readJournal(Stage::verifyJournal)) fail(Case::readBackMismatch);
}

}  // namespace zolvat
