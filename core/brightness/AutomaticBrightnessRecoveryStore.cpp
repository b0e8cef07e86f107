#include "core/brightness/AutomaticBrightnessRecoveryStore.hpp"

#include <array>
#include <cmath>
#include <set>
#include <string>
#include <string_view>
#include <system_error>

#include "base/Files.hpp"
#include "base/JSONValue.hpp"
#include "core/records/JSONEncoderPresets.hpp"
#include "core/records/JournalFileChecks.hpp"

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

[[noreturn]] void fail(Case kind) { throw AutomaticBrightnessRecoveryStoreError(kind); }

std::optional<Files::FileStatus> examine(const std::filesystem::path& path) {
    return JournalFileChecks::examine(path, [] { fail(Case::notRegularFile); });
}

using JournalFileChecks::isSingleRegularFile;

// Checked on the raw document before typed decoding, so an extra or renamed key is told apart
// from a value of the wrong type.
bool hasExpectedShape(std::string_view text) {
    std::optional<JSONValue> document = JournalFileChecks::parseObjectWithExactKeys(
        text, {"schemaVersion", "bootIdentifier", "updatedAt", "ownership"});
    return document && JournalFileChecks::isArrayOfObjectsWithExactKeys(
                           *document->asObject().find("ownership"), {"displayID", "originalValue", "dimmedValue", "acquiredAt"});
}

Date wholeSeconds(Date date) {
    return Date::fromTimeIntervalSince1970(std::floor(date.timeIntervalSince1970()));
}

// The journal as the stored form keeps it.
AutomaticBrightnessRecoveryJournal asStored(AutomaticBrightnessRecoveryJournal journal) {
    journal.updatedAt = wholeSeconds(journal.updatedAt);
    for (auto& record : journal.ownership) record.acquiredAt = wholeSeconds(record.acquiredAt);
    return journal;
}

CodingOptions journalCodingOptions() { return CodingOptions{DateCodingStrategy::iso8601}; }

}  // namespace

AutomaticBrightnessRecoveryStoreError::AutomaticBrightnessRecoveryStoreError(Case kind, std::int64_t foundVersion)
    : Error(describe(kind, foundVersion)), kind_(kind), foundVersion_(kind == Case::unsupportedSchema ? foundVersion : 0) {}

std::optional<AutomaticBrightnessRecoveryJournal> AutomaticBrightnessRecoveryStore::load(Date now) const {
    std::optional<Files::FileStatus> status = examine(fileURL);
    if (!status) return std::nullopt;
    if (!isSingleRegularFile(*status)) fail(Case::notRegularFile);
    if (status->size > maximumFileBytes) fail(Case::oversized);

    // The opened file is checked again, so a file swapped in after the lstat is not read.
    Bytes bytes = Files::readFile(fileURL, maximumFileBytes, [](const Files::FileStatus& opened) {
        if (!isSingleRegularFile(opened)) fail(Case::notRegularFile);
    });
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!hasExpectedShape(text)) fail(Case::unexpectedFields);

    AutomaticBrightnessRecoveryJournal journal;
    try {
        journal = decodeJSON<AutomaticBrightnessRecoveryJournal>(text, journalCodingOptions());
    } catch (const std::exception&) {
        fail(Case::malformed);
    }
    if (journal.schemaVersion != AutomaticBrightnessRecoveryJournal::currentSchemaVersion) {
        throw AutomaticBrightnessRecoveryStoreError(Case::unsupportedSchema, journal.schemaVersion);
    }
    if (!journal.isValid(now)) fail(Case::malformed);
    return journal;
}

void AutomaticBrightnessRecoveryStore::save(const AutomaticBrightnessRecoveryJournal& journal, Date now) const {
    if (journal.schemaVersion != AutomaticBrightnessRecoveryJournal::currentSchemaVersion) {
        throw AutomaticBrightnessRecoveryStoreError(Case::unsupportedSchema, journal.schemaVersion);
    }
    if (!journal.isValid(now)) fail(Case::malformed);

    // The application folder stays owner-only, as every other store that creates it leaves it.
    Files::createOwnerOnlyDirectories(fileURL.parent_path());
    if (std::optional<Files::FileStatus> existing = examine(fileURL)) {
        if (!isSingleRegularFile(*existing) || existing->size > maximumFileBytes) fail(Case::notRegularFile);
    }

    const std::string bytes = makeArchiveJSONEncoder().encode(journal);
    if (bytes.size() > maximumFileBytes) fail(Case::oversized);
    Files::writeAtomically(fileURL, bytes);

    std::optional<AutomaticBrightnessRecoveryJournal> readBack = load(now);
    if (!readBack || *readBack != asStored(journal)) fail(Case::readBackFailed);
}

std::filesystem::path AutomaticBrightnessRecoveryStore::quarantine() const {
    std::optional<Files::FileStatus> status;
    try {
        status = Files::linkStatus(fileURL);
    } catch (const std::system_error&) {
    }
    if (!status) fail(Case::journalDoesNotExist);
    std::filesystem::path destination = Files::quarantinePath(fileURL);
    Files::moveAside(fileURL, destination);
    return destination;
}

}  // namespace zolvat
