#include "core/brightness/AutomaticBrightnessRecoveryStore.hpp"

#include <array>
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

using Case = AutomaticBrightnessRecoveryStoreError::Case;

std::string describe(Case kind, std::int64_t version) {
    static constexpr std::array<const char*, 7> names = {"unsupportedSchema", "journalDoesNotExist", "notRegularFile",
                                                         "oversized",         "malformed",           "unexpectedFields",
                                                         "readBackFailed"};
    std::string text = std::string("AutomaticBrightnessRecoveryStoreError.") + names[static_cast<std::size_t>(kind)];
    if (kind == Case::unsupportedSchema) text += "(" + std::to_string(version) + ")";
    return text;
}

Date wholeSeconds(Date date) {
    return Date::fromTimeIntervalSince1970(std::floor(date.timeIntervalSince1970()));
}

struct AutomaticBrightnessJournalCodec {
    using Journal = AutomaticBrightnessRecoveryJournal;
    using StoreError = AutomaticBrightnessRecoveryStoreError;
    static constexpr std::uint64_t maximumFileBytes = AutomaticBrightnessRecoveryStore::maximumFileBytes;

    // One object per owned display; an empty list when none is owned.
    static bool hasExpectedOwnershipKeys(const JSONValue& ownership) {
        return JournalFileChecks::isArrayOfObjectsWithExactKeys(ownership,
                                                                {"displayID", "originalValue", "dimmedValue", "acquiredAt"});
    }
    static Journal decode(std::string_view text) {
        return decodeJSON<Journal>(text, CodingOptions{DateCodingStrategy::iso8601});
    }
    static std::string encode(const Journal& journal) { return makeArchiveJSONEncoder().encode(journal); }
    // ISO-8601 text keeps dates to the whole second, so the read-back is compared at that precision.
    static Journal asStored(Journal journal) {
        journal.updatedAt = wholeSeconds(journal.updatedAt);
        for (auto& record : journal.ownership) record.acquiredAt = wholeSeconds(record.acquiredAt);
        return journal;
    }
};

using JournalFile = JournalFileStore<AutomaticBrightnessJournalCodec>;

}  // namespace

AutomaticBrightnessRecoveryStoreError::AutomaticBrightnessRecoveryStoreError(Case kind, std::int64_t foundVersion)
    : Error(describe(kind, foundVersion)), kind_(kind), foundVersion_(kind == Case::unsupportedSchema ? foundVersion : 0) {}

std::optional<AutomaticBrightnessRecoveryJournal> AutomaticBrightnessRecoveryStore::load(Date now) const {
    return JournalFile::load(fileURL, now);
}

void AutomaticBrightnessRecoveryStore::save(const AutomaticBrightnessRecoveryJournal& journal, Date now) const {
    JournalFile::save(fileURL, journal, now);
}

std::filesystem::path AutomaticBrightnessRecoveryStore::quarantine() const {
    std::optional<Files::FileStatus> status;
    try {
        status = Files::linkStatus(fileURL);
    } catch (const std::system_error&) {
    }
    if (!status) throw AutomaticBrightnessRecoveryStoreError(Case::journalDoesNotExist);
    return Files::quarantine(fileURL);
}

}  // namespace zolvat
