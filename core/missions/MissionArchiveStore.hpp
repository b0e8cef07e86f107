#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/CaseError.hpp"
#include "core/missions/MissionRuntime.hpp"
#include "core/records/PrivateArchiveFile.hpp"

namespace zolvat {

struct MissionArchive;

class MissionArchiveStoreError : public CaseError<MissionArchiveStoreError> {
public:
    ZOLVAT_ERROR_CASES(unsupportedSchema, archiveDoesNotExist, invalidStorageDirectory, invalidArchiveFile,
                       archiveTooLarge)
    static constexpr std::string_view textPrefix = "MissionArchiveStoreError.";
    using CaseError::CaseError;
    static MissionArchiveStoreError unsupportedSchema(std::int64_t foundVersion) { return {Case::unsupportedSchema, foundVersion}; }
    // The version found, for unsupportedSchema.
    std::int64_t foundVersion() const { return caseNumber(); }
};

// The one reader and writer of the mission archive. It never deletes, repairs or overwrites an
// unreadable file: that stays until the caller moves it aside. Nothing is cached; every call
// works on the file system afresh. Platform and decoding errors pass through unchanged.
//
// Beside the archive, "mission-runtime.journal" may hold the changes saved since the archive was
// last written whole (see MissionArchiveSaves): its first line names the archive it follows by
// the archive's digest, and each record after it is the ends of the histories that changed, with
// the mission and the policy as they then stood. A load replays the records onto the archive; a
// journal that names another archive, and a record a kill cut short or that does not decode,
// and everything after it, are left out.
class MissionArchiveStore {
public:
    static constexpr std::uint64_t maximumArchiveBytes = 8'388'608;
    // A larger journal is not replayed.
    static constexpr std::uint64_t maximumJournalBytes = 16'777'216;

    explicit MissionArchiveStore(std::filesystem::path fileURL);

    const std::filesystem::path& fileURL() const { return file_.fileURL(); }
    std::filesystem::path journalURL() const;

    // The stored runtime, its journal replayed; a missing file gives a new runtime with the
    // default safety policy. Never changes the file system.
    MissionRuntime load() const;
    // Writes a version-2 archive atomically; times keep whole seconds only. No read-back.
    void save(const MissionRuntime& runtime) const;
    // The two halves of a save, for a writer that encodes and writes on another thread.
    static std::string encode(const MissionRuntime& runtime);
    // The archive in `bytes`, as decodeJSON<MissionArchive> with ISO-8601 dates gives it (the same
    // value or the same error), without building the document's tree; the version is not judged.
    static MissionArchive decode(std::string_view bytes);
    // Writes the archive whole and begins its journal again, empty; returns the journal's first
    // line, which appendToJournal asks for.
    std::string write(const std::string& bytes) const;
    // Appends the changes to the journal that begins with `journalHeader` and returns the bytes
    // appended; throws when it could not, or when the journal begins otherwise (another writer
    // wrote the archive since).
    std::size_t appendToJournal(const MissionRuntime::HistoryDrops& drops, const MissionRuntime& gained,
                         std::string_view journalHeader) const;
    // Moves the archive to "<name>.invalid-<UUID>.json" beside it and returns that path.
    std::filesystem::path quarantineArchive() const;

    void validateStorageDirectory(PrivateArchiveFile::StorageDirectoryCheck check) const;
    void validateArchiveFile(PrivateArchiveFile::ArchiveFileCheck check) const;

private:
    PrivateArchiveFile file_;
};

}  // namespace zolvat
