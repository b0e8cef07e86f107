/*
 * Keeps a schema version and a value together in one JSON envelope, and reports refusals and parse
 * failures as VersionedCodableFileStoreError. Reading yields an Envelope whose value is still
 * plain JSON; the typed subclass decodes that value and only then calls checkSchema. Saving runs
 * prepareSave, then writeArchive, then a full load.
 */
#include "core/records/VersionedCodableFileStore.hpp"

#include "base/ByteText.hpp"
#include "base/Files.hpp"

namespace zolvat {

namespace {

using VersionedStoreCase = VersionedCodableFileStoreError::Case;

// Handed to file_ as its refusal handler. Every listed refusal throws, and two of them share
// invalidArchiveFile, so a caller cannot tell a missing archive from an unacceptable one by the
// error case.
void refuseVersionedFile(PrivateArchiveFile::Refusal refusal) {
    switch (refusal) {
        case PrivateArchiveFile::Refusal::invalidStorageDirectory:
            throw VersionedCodableFileStoreError(VersionedStoreCase::invalidStorageDirectory);
        case PrivateArchiveFile::Refusal::archiveTooLarge: throw VersionedCodableFileStoreError(VersionedStoreCase::archiveTooLarge);
        case PrivateArchiveFile::Refusal::invalidArchiveFile:
        case PrivateArchiveFile::Refusal::archiveDoesNotExist:
            throw VersionedCodableFileStoreError(VersionedStoreCase::invalidArchiveFile);
    }
}

}  // namespace

VersionedJSONFileStoreBase::VersionedJSONFileStoreBase(std::filesystem::path fileURL)
    : file_(std::move(fileURL), maximumArchiveBytes, &refuseVersionedFile) {}

JSONEncoder VersionedJSONFileStoreBase::makeEncoder() {
    return JSONEncoder{CodingOptions{}, JSONWriteOptions{.sortedKeys = true, .prettyPrinted = true}};
}

JSONDecoder VersionedJSONFileStoreBase::makeDecoder() { return JSONDecoder{}; }

void VersionedJSONFileStoreBase::validateStorageDirectory(PrivateArchiveFile::StorageDirectoryCheck check) const {
    file_.validateStorageDirectory(check);
}

void VersionedJSONFileStoreBase::validateArchiveFile(PrivateArchiveFile::ArchiveFileCheck check) const {
    file_.validateArchiveFile(check);
}

std::filesystem::path VersionedJSONFileStoreBase::quarantineUnreadableFile() const { return file_.quarantine(); }

std::optional<VersionedJSONFileStoreBase::Envelope> VersionedJSONFileStoreBase::readEnvelope() const {
    // The read stays outside the try block, so a refusal keeps its own case instead of turning
    // into malformed.
    std::optional<std::string> bytes = file_.read();
    if (!bytes) return std::nullopt;
    try {
        JSONValue document = parseJSONForDecoding(*bytes, makeDecoder().readOptions);
        Decoder decoder(document, makeDecoder().options);
        auto version = decoder.decode<std::int64_t>("schemaVersion");
        const JSONValue* value = decoder.object().find("value");
        if (value == nullptr) decoder.keyNotFound("value");
        return Envelope{version, *value};
    } catch (const Error&) {
        throw VersionedCodableFileStoreError(VersionedStoreCase::malformed);
    }
}

void VersionedJSONFileStoreBase::checkSchema(std::int64_t version) {
    // Older and newer versions are refused alike, and the error carries the number found.
    if (version != schemaVersion) throw VersionedCodableFileStoreError::unsupportedSchema(version);
}

// save() calls this before it encodes the value, so a refusal here ends the save before any JSON
// is built.
void VersionedJSONFileStoreBase::prepareSave() const { file_.prepareWrite(); }

void VersionedJSONFileStoreBase::writeArchive(JSONValue value) const {
    JSONObject envelope;
    envelope.set("schemaVersion", JSONValue(static_cast<long long>(schemaVersion)));
    envelope.set("value", std::move(value));
    const std::string bytes = writeJSON(JSONValue(std::move(envelope)), makeEncoder().writeOptions);
    file_.write(bytes);

    // The comparison follows the write, so when it fails the earlier content is not put back here.
    Bytes written = Files::readFile(fileURL(), maximumArchiveBytes);
    if (textView(written) != bytes) {
        throw VersionedCodableFileStoreError(VersionedStoreCase::readBackFailed);
    }
}

}  // namespace zolvat
