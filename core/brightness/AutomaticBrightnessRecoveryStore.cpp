/*
 * Binds the automatic-dimming journal to its JSON file. load and save pass the path and the
 * caller's clock to a JournalFileStore, which takes the size limit, key check, JSON conversion and
 * stored form of a journal from the codec below. quarantine works on the path alone and never
 * decodes the content, so it does not depend on the file being readable as a journal.
 */
#include "core/brightness/AutomaticBrightnessRecoveryStore.hpp"

#include <cmath>
#include <string>
#include <string_view>
#include <system_error>

#include "base/Files.hpp"
#include "base/JSONValue.hpp"
#include "core/records/JSONEncoderPresets.hpp"
#include "core/records/JournalFileChecks.hpp"
#include "core/records/JournalFileStore.hpp"

namespace zolvat {

namespace {

using AutoBrightnessStoreCase = AutomaticBrightnessRecoveryStoreError::Case;

// Rounds down rather than towards zero: 10.9 becomes 10, and half a second before 1970 becomes -1.
Date wholeSeconds(Date date) {
    return Date::fromTimeIntervalSince1970(std::floor(date.timeIntervalSince1970()));
}

struct AutomaticBrightnessJournalCodec {
    using Journal = AutomaticBrightnessRecoveryJournal;
    using StoreError = AutomaticBrightnessRecoveryStoreError;
    static constexpr std::uint64_t maximumFileBytes = AutomaticBrightnessRecoveryStore::maximumFileBytes;

    // One object per owned display; an empty list when none is owned.
    static bool hasExpectedOwnershipKeys(const JSONValue& ownership) {
        // A field added to the coding of AutomaticBrightnessOwnership has to be added to this list
        // too.
        return JournalFileChecks::isArrayOfObjectsWithExactKeys(ownership,
                                                                {"displayID", "originalValue", "dimmedValue", "acquiredAt"});
    }
    static Journal decode(std::string_view text) {
        return decodeJSON<Journal>(text, CodingOptions{DateCodingStrategy::iso8601});
    }
    static std::string encode(const Journal& journal) { return makeArchiveJSONEncoder().encode(journal); }
    // ISO-8601 text keeps dates to the whole second, so the read-back is compared at that precision.
    static Journal asStored(Journal journal) {
        // Rounding every date down keeps their order, so acquiredAt cannot end up after updatedAt:
        // 100.2 and 100.7 both become 100.
        journal.updatedAt = wholeSeconds(journal.updatedAt);
        for (auto& record : journal.ownership) record.acquiredAt = wholeSeconds(record.acquiredAt);
        return journal;
    }
};

using AutoBrightnessJournalFile = JournalFileStore<AutomaticBrightnessJournalCodec>;

}  // namespace

std::optional<AutomaticBrightnessRecoveryJournal> AutomaticBrightnessRecoveryStore::load(Date now) const {
    return AutoBrightnessJournalFile::load(fileURL, now);
}

void AutomaticBrightnessRecoveryStore::save(const AutomaticBrightnessRecoveryJournal& journal, Date now) const {
    AutoBrightnessJournalFile::save(fileURL, journal, now);
}

std::filesystem::path AutomaticBrightnessRecoveryStore::quarantine() const {
    // Stays empty when the lookup throws, so a failed lookup is reported as journalDoesNotExist,
    // just like a missing file. Errors from the move itself are not caught here.
    std::optional<Files::FileStatus> status;
    try {
        status = Files::linkStatus(fileURL);
    } catch (const std::system_error&) {
    }
    if (!status) throw AutomaticBrightnessRecoveryStoreError(AutoBrightnessStoreCase::journalDoesNotExist);
    return Files::quarantine(fileURL);
}

}  // namespace zolvat
