#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "base/CaseError.hpp"
#include "base/Date.hpp"
#include "core/audio/RoomSilenceRecoveryJournal.hpp"

namespace zolvat {

class RoomSilenceRecoveryStoreError : public CaseError<RoomSilenceRecoveryStoreError> {
public:
    ZOLVAT_ERROR_CASES(unsupportedSchema, notRegularFile, oversized, malformed, unexpectedFields, readBackFailed)
    static constexpr std::string_view textPrefix = "RoomSilenceRecoveryStoreError.";
    using CaseError::CaseError;
    static RoomSilenceRecoveryStoreError unsupportedSchema(std::int64_t foundVersion) { return {Case::unsupportedSchema, foundVersion}; }
    // The version found, for unsupportedSchema.
    std::int64_t foundVersion() const { return caseNumber(); }
};

// The only reader and writer of the room-silence journal file. The file is the state: the store
// keeps nothing else, never deletes the file and never moves it on its own. Besides its own
// errors, failures of the file system travel as std::system_error.
struct RoomSilenceRecoveryStore {
    static constexpr std::uint64_t maximumFileBytes = 16384;
    static constexpr const char* defaultFileName = "room-silence-recovery.json";

    std::filesystem::path fileURL;

    // The journal, or nothing when no file exists. The caller's `now` bounds the dates.
    std::optional<RoomSilenceRecoveryJournal> load(Date now) const;
    // Replaces the file atomically, then loads it again and requires the same journal.
    void save(const RoomSilenceRecoveryJournal& journal, Date now) const;
    // Moves the file to "<name>.invalid-<UUID>.json" beside it and returns that path.
    std::filesystem::path quarantineJournal() const;

    bool operator==(const RoomSilenceRecoveryStore&) const = default;
};

}  // namespace zolvat
