#pragma once

// The file handling that the crash-safe recovery journals share: an owner-only folder checked
// before every use, a journal file checked before it is read, replacement through an exclusive
// 0600 temporary file that is synchronised, renamed within the folder and followed by a
// synchronisation of the folder. Each store keeps its own error type and maps these refusals.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/Bytes.hpp"
#include "base/CaseError.hpp"
#include "base/Files.hpp"

namespace zolvat {

// The steps a journal store reports, in this order in every store.
enum class CrashSafeJournalStage {
    openDirectory,
    inspectDirectory,
    openJournal,
    inspectJournal,
    readJournal,
    createTemporary,
    writeTemporary,
    synchronizeTemporary,
    replaceJournal,
    removeJournal,
    synchronizeDirectory,
    verifyJournal,
};

class CrashSafeJournalRefusal : public CaseError<CrashSafeJournalRefusal> {
public:
    ZOLVAT_ERROR_CASES(
        ioFailure,
        directoryUnavailable,
        directoryNotDirectory,
        directoryOwnershipMismatch,
        directoryPermissionsMismatch,
        journalNotRegular,
        journalOwnershipMismatch,
        journalPermissionsMismatch,
        journalLinkCountMismatch,
        journalOversized)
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

private:
    const CrashSafeJournalLocation& location_;
    Files::FileDescriptor fd_;
};

// The refusal in a store's own error terms: StoreError has the refusal's cases under the same
// names and `ioFailure(Stage)`, whose stages follow CrashSafeJournalStage in order.
template <class StoreError, class Stage>
StoreError translatedJournalRefusal(const CrashSafeJournalRefusal& refusal) {
    using Refusal = CrashSafeJournalRefusal::Case;
    using Case = typename StoreError::Case;
    switch (refusal.kind()) {
        case Refusal::ioFailure: return StoreError::ioFailure(static_cast<Stage>(*refusal.stage()));
        case Refusal::directoryUnavailable: return StoreError(Case::directoryUnavailable);
        case Refusal::directoryNotDirectory: return StoreError(Case::directoryNotDirectory);
        case Refusal::directoryOwnershipMismatch: return StoreError(Case::directoryOwnershipMismatch);
        case Refusal::directoryPermissionsMismatch: return StoreError(Case::directoryPermissionsMismatch);
        case Refusal::journalNotRegular: return StoreError(Case::journalNotRegular);
        case Refusal::journalOwnershipMismatch: return StoreError(Case::journalOwnershipMismatch);
        case Refusal::journalPermissionsMismatch: return StoreError(Case::journalPermissionsMismatch);
        case Refusal::journalLinkCountMismatch: return StoreError(Case::journalLinkCountMismatch);
        case Refusal::journalOversized: return StoreError(Case::journalOversized);
    }
    return StoreError(Case::directoryUnavailable);
}

// Runs `operation` on the opened folder, turning the shared refusals into StoreError.
template <class StoreError, class Stage, class Operation>
auto inJournalDirectory(const CrashSafeJournalLocation& location, Operation operation) {
    static_assert(static_cast<int>(Stage::verifyJournal) == static_cast<int>(CrashSafeJournalStage::verifyJournal));
    try {
        CrashSafeJournalDirectory folder(location);
        return operation(folder);
    } catch (const CrashSafeJournalRefusal& refusal) {
        throw translatedJournalRefusal<StoreError, Stage>(refusal);
    }
}

}  // namespace zolvat
