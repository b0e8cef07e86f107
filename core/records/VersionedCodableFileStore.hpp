#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/CaseError.hpp"
#include "base/Coding.hpp"
#include "core/records/PrivateArchiveFile.hpp"

namespace zolvat {

class VersionedCodableFileStoreError : public CaseError<VersionedCodableFileStoreError> {
public:
    ZOLVAT_ERROR_CASES(unsupportedSchema, invalidStorageDirectory, invalidArchiveFile, archiveTooLarge, malformed,
                       readBackFailed)
    static constexpr std::string_view textPrefix = "VersionedCodableFileStoreError.";
    using CaseError::CaseError;
    static VersionedCodableFileStoreError unsupportedSchema(std::int64_t foundVersion) {
        return {Case::unsupportedSchema, foundVersion};
    }
    // The version found, for unsupportedSchema.
    std::int64_t foundVersion() const { return caseNumber(); }
};

// The part of the store that does not depend on the stored type.
class VersionedJSONFileStoreBase {
public:
    static constexpr std::int64_t schemaVersion = 1;
    static constexpr std::uint64_t maximumArchiveBytes = 1'048'576;

    explicit VersionedJSONFileStoreBase(std::filesystem::path fileURL);

    const std::filesystem::path& fileURL() const { return file_.fileURL(); }

    // Pretty-printed, sorted keys; dates keep the encoder's default numeric form.
    static JSONEncoder makeEncoder();
    static JSONDecoder makeDecoder();

    void validateStorageDirectory(PrivateArchiveFile::StorageDirectoryCheck check) const;
    void validateArchiveFile(PrivateArchiveFile::ArchiveFileCheck check) const;

    // Moves the existing archive to "<name>.invalid-<UUID>.json" beside it and returns that path.
    std::filesystem::path quarantineUnreadableFile() const;

protected:
    struct Envelope {
        std::int64_t schemaVersion;
        JSONValue value;
    };
    // The file's envelope, or nothing when there is no file; `malformed` for bytes that are not one.
    std::optional<Envelope> readEnvelope() const;
    // The stored value decoded under the envelope; any failure is `malformed`.
    template <class T>
    static T decodeValue(const JSONValue& value);
    static void checkSchema(std::int64_t version);
    void prepareSave() const;
    // Writes the envelope around the value and checks that the file holds exactly those bytes.
    void writeArchive(JSONValue value) const;

private:
    PrivateArchiveFile file_;
};

// Keeps one value of T (anything with a Coding) in one JSON file, wrapped in
// {"schemaVersion": 1, "value": ...}, behind an owner-only folder and file that no link, other
// user or loose permission could have tampered with. Nothing is cached: every call works on the
// file system afresh. A file that cannot be read stays untouched until the caller moves it aside.
template <class T>
class VersionedCodableFileStore : public VersionedJSONFileStoreBase {
public:
    using VersionedJSONFileStoreBase::VersionedJSONFileStoreBase;

    // The stored value, or nothing when no file exists yet. Never changes the file system.
    std::optional<T> load() const {
        std::optional<Envelope> envelope = readEnvelope();
        if (!envelope) return std::nullopt;
        T value = decodeValue<T>(envelope->value);
        checkSchema(envelope->schemaVersion);
        return value;
    }

    // Writes, verifies the bytes and loads the file again in full.
    void save(const T& value) const {
        prepareSave();
        writeArchive(encodeToJSONValue(value, makeEncoder().options));
        if (!load()) throw VersionedCodableFileStoreError(VersionedCodableFileStoreError::Case::readBackFailed);
    }
};

template <class T>
T VersionedJSONFileStoreBase::decodeValue(const JSONValue& value) {
    try {
        return decodeFromJSONValue<T>(value, makeDecoder().options);
    } catch (const Error&) {
        throw VersionedCodableFileStoreError(VersionedCodableFileStoreError::Case::malformed);
    }
}

}  // namespace zolvat
