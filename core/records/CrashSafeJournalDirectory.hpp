#pragma once

// The file handling that the crash-safe recovery journals share: an owner-only folder checked
// before every use, a journal file checked before it is read, replacement through an exclusive
// 0600 temporary file that is synchronised, renamed within the folder and followed by a
// synchronisation of the folder. Each store keeps its own error type and maps these refusals.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/Bytes.hpp"
#include "base/CaseError.hpp"
#include "base/Files.hpp"
#include "core/records/CrashSafeJournalCases.hpp"
#include "core/records/CrashSafeJournalStage.hpp"

namespace zolvat {

class CrashSafeJournalRefusal : public CaseError<CrashSafeJournalRefusal> {
public:
    ZOLVAT_ERROR_CASES(
        ioFailure,
        ZOLVAT_CRASH_SAFE_JOURNAL_FILE_CASES,
        compareAndSwapMismatch,
        readBackMismatch)
    static constexpr std::string_view textPrefix = "journal ";

    explicit CrashSafeJournalRefusal(Case kind, std::optional<CrashSafeJournalStage> stage = std::nullopt);
    // Present for ioFailure.
    std::optional<CrashSafeJournalStage> stage() const { return stage_; }
    bool operator==(const CrashSafeJournalRefusal&) const = default;

private:
    std::optional<CrashSafeJournalStage> stage_;
};

struct CrashSafeJournalLocation {
    std::filesystem::path directoryURL;
    std::string fileName;
    std::uint32_t expectedOwnerUID = 0;
    std::uint32_t expectedOwnerGID = 0;
    std::size_t maximumJournalBytes = 0;
    // A journal with a second hard link fails to open (ioFailure at openJournal) instead of being
    // reported as a link-count mismatch.
    bool refuseHardLinksAtOpen = false;
    // The temporary file is "<prefix><UUID>.tmp" beside the journal.
    std::string temporaryPrefix;
};

// One opened and checked journal folder; the descriptor closes with the object.
class CrashSafeJournalDirectory {
public:
    // True for an absolute path other than "/"; callers check their file names themselves.
    static bool isUsableDirectoryURL(const std::filesystem::path& directoryURL);

    // Opens the folder refusing links anywhere in its path and checks type, owner and mode 0700.
    explicit CrashSafeJournalDirectory(const CrashSafeJournalLocation& location);

    int fd() const { return fd_.get(); }

    // The journal's bytes, or nothing when there is no file; read errors report `readStage`.
    std::optional<Bytes> readJournal(CrashSafeJournalStage readStage) const;
    // Replaces the journal with `bytes`: exclusive temporary, explicit 0600, full write, fsync,
    // rename, fsync of the folder. The temporary never outlives a failure before the rename.
    void replaceJournal(const Bytes& bytes) const;
    // Unlinks the journal and synchronises the folder.
    void removeJournal() const;

    // Throws the store's own error when stored bytes do not decode as a journal.
    using ProveDecodable = std::function<void(const Bytes&)>;

    // Compare and swap: writes `replacement` only when the stored bytes are the `expected` ones
    // (none: no file), then reads it back. A stored journal must decode first, so one that does
    // not is never overwritten. `expected` is asked for after that proof.
    void compareAndReplace(const Bytes& replacement, const std::function<std::optional<Bytes>()>& expected,
                           const ProveDecodable& proveDecodable) const;
    // Removes the journal only when it holds exactly `expected`, then checks that it is gone.
    // `proveBeforeComparing` decides whether a stored journal that differs is reported as one
    // that does not decode or as a mismatch.
    enum class RemovalOrder { proveBeforeComparing, compareBeforeProving };
    void compareAndRemove(const Bytes& expected, const ProveDecodable& proveDecodable, RemovalOrder order) const;

private:
    const CrashSafeJournalLocation& location_;
    Files::FileDescriptor fd_;
};

// The refusal in a store's own error terms: StoreError has the refusal's cases under the same
// names, its own name for the compare-and-swap mismatch, and `ioFailure(CrashSafeJournalStage)`.
template <class StoreError>
StoreError translatedJournalRefusal(const CrashSafeJournalRefusal& refusal,
                                    typename StoreError::Case compareAndSwapMismatch) {
    using Refusal = CrashSafeJournalRefusal::Case;
    using Case = typename StoreError::Case;
    switch (refusal.kind()) {
        case Refusal::ioFailure: return StoreError::ioFailure(*refusal.stage());
        case Refusal::directoryUnavailable: return StoreError(Case::directoryUnavailable);
        case Refusal::directoryNotDirectory: return StoreError(Case::directoryNotDirectory);
        case Refusal::directoryOwnershipMismatch: return StoreError(Case::directoryOwnershipMismatch);
        case Refusal::directoryPermissionsMismatch: return StoreError(Case::directoryPermissionsMismatch);
        case Refusal::journalNotRegular: return StoreError(Case::journalNotRegular);
        case Refusal::journalOwnershipMismatch: return StoreError(Case::journalOwnershipMismatch);
        case Refusal::journalPermissionsMismatch: return StoreError(Case::journalPermissionsMismatch);
        case Refusal::journalLinkCountMismatch: return StoreError(Case::journalLinkCountMismatch);
        case Refusal::journalOversized: return StoreError(Case::journalOversized);
        case Refusal::compareAndSwapMismatch: return StoreError(compareAndSwapMismatch);
        case Refusal::readBackMismatch: return StoreError(Case::readBackMismatch);
    }
    return StoreError(Case::directoryUnavailable);
}

// Runs `operation` on the opened folder, turning the shared refusals into StoreError. A store
// whose directory URL or file name is unusable is StoreError's invalidConfiguration.
template <class StoreError, class Operation>
auto inJournalDirectory(const CrashSafeJournalLocation& location, bool fileNameIsValid,
                        typename StoreError::Case compareAndSwapMismatch, Operation operation) {
    if (!CrashSafeJournalDirectory::isUsableDirectoryURL(location.directoryURL) || !fileNameIsValid) {
        throw StoreError(StoreError::Case::invalidConfiguration);
    }
    try {
        CrashSafeJournalDirectory folder(location);
        return operation(folder);
    } catch (const CrashSafeJournalRefusal& refusal) {
        throw translatedJournalRefusal<StoreError>(refusal, compareAndSwapMismatch);
    }
}

}  // namespace zolvat
