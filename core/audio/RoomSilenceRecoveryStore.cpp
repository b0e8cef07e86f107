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

using Case = RoomSilenceRecoveryStoreError::Case;

std::string describe(Case kind, std::int64_t version) {
    static constexpr std::array<const char*, 6> names = {"unsupportedSchema", "notRegularFile", "oversized",
                                                         "malformed",         "unexpectedFields", "readBackFailed"};
    std::string text = std::string("RoomSilenceRecoveryStoreError.") + names[static_cast<std::size_t>(kind)];
    if (kind == Case::unsupportedSchema) text += "(" + std::to_string(version) + ")";
    return text;
}

[[noreturn]] void fail(Case kind) { throw RoomSilenceRecoveryStoreError(kind); }

struct RoomSilenceJournalCodec {
    using Journal = RoomSilenceRecoveryJournal;
    using StoreError = RoomSilenceRecoveryStoreError;
    static constexpr std::uint64_t maximumFileBytes = RoomSilenceRecoveryStore::maximumFileBytes;

    // Null when nothing is owned.
    static bool hasExpectedOwnershipKeys(const JSONValue& ownership) {
        return ownership.isNull() ||
               (ownership.isObject() &&
                JournalFileChecks::hasExactKeys(ownership.asObject(), {"deviceUID", "originalMuted", "acquiredAt"}));
    }
    static Journal decode(std::string_view text) { return decodeJSON<Journal>(text); }
    static std::string encode(const Journal& journal) {
        return encodeJSON(journal, CodingOptions{}, JSONWriteOptions{.sortedKeys = true, .prettyPrinted = true});
    }
    // Reference-date numbers keep the whole date.
    static const Journal& asStored(const Journal& journal) { return journal; }
};

using JournalFile = JournalFileStore<RoomSilenceJournalCodec>;

}  // namespace

RoomSilenceRecoveryStoreError::RoomSilenceRecoveryStoreError(Case kind, std::int64_t foundVersion)
    : Error(describe(kind, foundVersion)), kind_(kind), foundVersion_(kind == Case::unsupportedSchema ? foundVersion : 0) {}

std::optional<RoomSilenceRecoveryJournal> RoomSilenceRecoveryStore::load(Date now) const {
    return JournalFile::load(fileURL, now);
}

void RoomSilenceRecoveryStore::save(const RoomSilenceRecoveryJournal& journal, Date now) const {
    JournalFile::save(fileURL, journal, now);
}

std::filesystem::path RoomSilenceRecoveryStore::quarantineJournal() const {
    std::optional<Files::FileStatus> status = JournalFileChecks::examine(fileURL, [] { fail(Case::notRegularFile); });
    if (!status || !JournalFileChecks::isSingleRegularFile(*status)) fail(Case::notRegularFile);
    return Files::quarantine(fileURL);
}

}  // namespace zolvat
