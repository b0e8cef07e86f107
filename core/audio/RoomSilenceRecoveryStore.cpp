/*
 * Binds the room-silence journal to the shared journal file store. The codec supplies the size
 * limit, key check and JSON conversions, and load and save hand their work to that store with the
 * file path and the caller's time. Quarantine is separate: it examines the file itself before
 * moving it.
 */
#include "core/audio/RoomSilenceRecoveryStore.hpp"

#include <array>
#include <string>
#include <string_view>

#include "base/Files.hpp"
#include "base/JSONValue.hpp"
#include "core/records/JournalFileChecks.hpp"
#include "core/records/JournalFileStore.hpp"

namespace zolvat {

namespace {

using SilenceStoreCase = RoomSilenceRecoveryStoreError::Case;

[[noreturn]] void failSilenceStore(SilenceStoreCase kind) { throw RoomSilenceRecoveryStoreError(kind); }

struct RoomSilenceJournalCodec {
    using Journal = RoomSilenceRecoveryJournal;
    using StoreError = RoomSilenceRecoveryStoreError;
    static constexpr std::uint64_t maximumFileBytes = RoomSilenceRecoveryStore::maximumFileBytes;

    // Null when nothing is owned.
    static bool hasExpectedOwnershipKeys(const JSONValue& ownership) {
        // An owned record must have exactly these three keys, so adding a field to its encoding
        // means extending this list as well.
        return ownership.isNull() ||
               (ownership.isObject() &&
                JournalFileChecks::hasExactKeys(ownership.asObject(), {"deviceUID", "originalMuted", "acquiredAt"}));
    }
    static Journal decode(std::string_view text) { return decodeJSON<Journal>(text); }
    static std::string encode(const Journal& journal) {
        // Sorted keys give the members a fixed order in the file.
        return encodeJSON(journal, CodingOptions{}, JSONWriteOptions{.sortedKeys = true, .prettyPrinted = true});
    }
    // Reference-date numbers keep the whole date.
    static const Journal& asStored(const Journal& journal) { return journal; }
};

using SilenceJournalFile = JournalFileStore<RoomSilenceJournalCodec>;

}  // namespace

std::optional<RoomSilenceRecoveryJournal> RoomSilenceRecoveryStore::load(Date now) const {
    return SilenceJournalFile::load(fileURL, now);
}

void RoomSilenceRecoveryStore::save(const RoomSilenceRecoveryJournal& journal, Date now) const {
    SilenceJournalFile::save(fileURL, journal, now);
}

std::filesystem::path RoomSilenceRecoveryStore::quarantineJournal() const {
    std::optional<Files::FileStatus> status = JournalFileChecks::examine(fileURL, [] { failSilenceStore(SilenceStoreCase::notRegularFile); });
    // An empty status is refused with the same error as an unsuitable file, so the move below is
    // reached only for a single regular file.
    if (!status || !JournalFileChecks::isSingleRegularFile(*status)) failSilenceStore(SilenceStoreCase::notRegularFile);
    return Files::quarantine(fileURL);
}

}  // namespace zolvat
