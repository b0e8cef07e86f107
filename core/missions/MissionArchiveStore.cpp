#include "core/missions/MissionArchiveStore.hpp"

#include <array>

#include "core/missions/MissionArchive.hpp"
#include "core/records/JSONEncoderPresets.hpp"

namespace zolvat {

namespace {

using ArchiveStoreCase = MissionArchiveStoreError::Case;

void refuseArchive(PrivateArchiveFile::Refusal refusal) {
    switch (refusal) {
        case PrivateArchiveFile::Refusal::invalidStorageDirectory:
            throw MissionArchiveStoreError(ArchiveStoreCase::invalidStorageDirectory);
        case PrivateArchiveFile::Refusal::invalidArchiveFile: throw MissionArchiveStoreError(ArchiveStoreCase::invalidArchiveFile);
        case PrivateArchiveFile::Refusal::archiveDoesNotExist:
            throw MissionArchiveStoreError(ArchiveStoreCase::archiveDoesNotExist);
        case PrivateArchiveFile::Refusal::archiveTooLarge: throw MissionArchiveStoreError(ArchiveStoreCase::archiveTooLarge);
    }
}

}  // namespace

MissionArchiveStore::MissionArchiveStore(std::filesystem::path fileURL)
    : file_(std::move(fileURL), maximumArchiveBytes, &refuseArchive) {}

MissionRuntime MissionArchiveStore::load() const {
    std::optional<std::string> bytes = file_.read();
    if (!bytes) return MissionRuntime(SafetyPolicy{});
    auto archive = decodeJSON<MissionArchive>(*bytes, CodingOptions{DateCodingStrategy::iso8601});
    if (archive.schemaVersion != 1 && archive.schemaVersion != 2) {
        throw MissionArchiveStoreError::unsupportedSchema(archive.schemaVersion);
    }
    return std::move(archive.runtime);
}

void MissionArchiveStore::save(const MissionRuntime& runtime) const { write(encode(runtime)); }

std::string MissionArchiveStore::encode(const MissionRuntime& runtime) {
    return makeArchiveJSONEncoder().encode(MissionArchive{MissionArchive::currentSchemaVersion, runtime});
}

void MissionArchiveStore::write(const std::string& bytes) const {
    file_.prepareWrite();
    file_.write(bytes);
}

std::filesystem::path MissionArchiveStore::quarantineArchive() const { return file_.quarantine(); }

void MissionArchiveStore::validateStorageDirectory(PrivateArchiveFile::StorageDirectoryCheck check) const {
    file_.validateStorageDirectory(check);
}

void MissionArchiveStore::validateArchiveFile(PrivateArchiveFile::ArchiveFileCheck check) const {
    file_.validateArchiveFile(check);
}

}  // namespace zolvat
