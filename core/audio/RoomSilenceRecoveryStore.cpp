#include "core/audio/RoomSilenceRecoveryStore.hpp"

#include <array>
#include <set>
#include <string>
#include <string_view>
#include <system_error>

#include "base/Files.hpp"
#include "base/JSONValue.hpp"
#include "core/records/JournalFileChecks.hpp"

namespace zolvat {

namespace {

using Case = RoomSilenceRecoveryStoreError::Case;

[[noreturn]] void fail(Case kind) { throw RoomSilenceRecoveryStoreError(kind); }

std::optional<Files::FileStatus> examine(const std::filesystem::path& path) {
    return JournalFileChecks::examine(path, [] { fail(Case::notRegularFile); });
}

using JournalFileChecks::hasExactKeys;
using JournalFileChecks::isSingleRegularFile;

// Checked on the raw document before typed decoding, so an extra, missing or renamed key (a
// future format included) is told apart from a value of the wrong shape.
bool hasExpectedShape(std::string_view text) {
    std::optional<JSONValue> document = JournalFileChecks::parseObjectWithExactKeys(
        text, {"schemaVersion", "bootIdentifier", "updatedAt", "ownership"});
    if (!document) return false;
    const JSONValue& ownership = *document->asObject().find("ownership");
    if (ownership.isNull()) return true;
    return ownership.isObject() && hasExactKeys(ownership.asObject(), {"deviceUID", "originalMuted", "acquiredAt"});
}

}  // namespace

std::optional<RoomSilenceRecoveryJournal> RoomSilenceRecoveryStore::load(Date now) const {
    std::optional<Files::FileStatus> status = examine(fileURL);
    if (!status) return std::nullopt;
    if (!isSingleRegularFile(*status)) fail(Case::notRegularFile);
    if (status->size > maximumFileBytes) fail(Case::oversized);

    // The file opened is checked again, so a file swapped in after the lstat is not read.
    Bytes bytes = Files::readFile(fileURL, maximumFileBytes, [](const Files::FileStatus& opened) {
        if (!isSingleRegularFile(opened)) fail(Case::notRegularFile);
    });
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!hasExpectedShape(text)) fail(Case::unexpectedFields);

    RoomSilenceRecoveryJournal journal;
    try {
        journal = decodeJSON<RoomSilenceRecoveryJournal>(text);
    } catch (const std::exception&) {
        fail(Case::malformed);
    }
    if (journal.schemaVersion != RoomSilenceRecoveryJournal::currentSchemaVersion) {
        throw RoomSilenceRecoveryStoreError::unsupportedSchema(journal.schemaVersion);
    }
    if (!journal.isValid(now)) fail(Case::malformed);
    return journal;
}

void RoomSilenceRecoveryStore::save(const RoomSilenceRecoveryJournal& journal, Date now) const {
    if (journal.schemaVersion != RoomSilenceRecoveryJournal::currentSchemaVersion) {
        throw RoomSilenceRecoveryStoreError::unsupportedSchema(journal.schemaVersion);
    }
    if (!journal.isValid(now)) fail(Case::malformed);

    // The application folder stays owner-only whoever creates it first.
    Files::createOwnerOnlyDirectories(fileURL.parent_path());
    if (std::optional<Files::FileStatus> existing = examine(fileURL)) {
        if (!isSingleRegularFile(*existing) || existing->size > maximumFileBytes) fail(Case::notRegularFile);
    }

    const std::string bytes = encodeJSON(journal, CodingOptions{}, JSONWriteOptions{.sortedKeys = true, .prettyPrinted = true});
    if (bytes.size() > maximumFileBytes) fail(Case::oversized);
    Files::writeAtomically(fileURL, bytes);

    std::optional<RoomSilenceRecoveryJournal> readBack = load(now);
    if (!readBack || *readBack != journal) fail(Case::readBackFailed);
}

std::filesystem::path RoomSilenceRecoveryStore::quarantineJournal() const {
    std::optional<Files::FileStatus> status = examine(fileURL);
    if (!status || !isSingleRegularFile(*status)) fail(Case::notRegularFile);
    std::filesystem::path destination = Files::quarantinePath(fileURL);
    Files::moveAside(fileURL, destination);
    return destination;
}

}  // namespace zolvat
