#include "core/missions/MissionArchiveStore.hpp"

#include <array>

#include "base/JSONStreamWriter.hpp"
#include "base/MemoryRelease.hpp"
#include "base/StreamedArrayDecoder.hpp"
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

const CodingOptions kArchiveCodingOptions{DateCodingStrategy::iso8601};
constexpr const char* kRuntimeKey = "runtime";

// The runtime's histories decoded element by element while the document is read, so neither the
// document's tree nor more than one element's is ever held. What the tree holds in their place is
// still judged first, as the whole-tree decoder judges it.
class StreamedLists final : public MissionRuntimeListSource {
public:
    std::vector<JSONArrayStream> streams() {
        return {receipts_.decoder.stream(), evidence_.decoder.stream(), sentinelReceipts_.decoder.stream(),
                systemActionReceipts_.decoder.stream()};
    }

    std::vector<MissionReceipt> receipts(const Decoder& runtime) override { return receipts_.take(runtime); }
    std::vector<MissionEvidence> evidence(const Decoder& runtime) override { return evidence_.take(runtime); }
    std::optional<std::vector<SentinelReceipt>> sentinelReceipts(const Decoder& runtime) override {
        return sentinelReceipts_.takeIfPresent(runtime);
    }
    std::optional<std::vector<SentinelSystemActionReceipt>> systemActionReceipts(const Decoder& runtime) override {
        return systemActionReceipts_.takeIfPresent(runtime);
    }

private:
    template <class T>
    struct List {
        explicit List(const char* key)
            : key(key),
              decoder({kRuntimeKey, key}, kArchiveCodingOptions, [this] { elements.clear(); },
                      [this](T&& element) { elements.push_back(std::move(element)); }) {}
        List(const List&) = delete;
        List& operator=(const List&) = delete;

        std::vector<T> take(const Decoder& runtime) {
            (void)runtime.decode<std::vector<JSONValue>>(key);
            decoder.rethrowRefusal();
            return std::move(elements);
        }
        std::optional<std::vector<T>> takeIfPresent(const Decoder& runtime) {
            if (!runtime.decodeIfPresent<std::vector<JSONValue>>(key)) return std::nullopt;
            decoder.rethrowRefusal();
            return std::move(elements);
        }

        const char* key;
        std::vector<T> elements;
        StreamedArrayDecoder<T> decoder;
    };

    List<MissionReceipt> receipts_{"receipts"};
    List<MissionEvidence> evidence_{"evidence"};
    List<SentinelReceipt> sentinelReceipts_{"sentinelReceipts"};
    List<SentinelSystemActionReceipt> systemActionReceipts_{"systemActionReceipts"};
};

}  // namespace

MissionArchiveStore::MissionArchiveStore(std::filesystem::path fileURL)
    : file_(std::move(fileURL), maximumArchiveBytes, &refuseArchive) {}

MissionArchive MissionArchiveStore::decode(std::string_view bytes) {
    StreamedLists lists;
    const JSONValue document = parseJSONForDecoding(bytes, JSONReadOptions{}, lists.streams());
    const Decoder decoder(document, kArchiveCodingOptions);
    MissionArchive archive;
    archive.schemaVersion = decoder.decode<std::int64_t>("schemaVersion");
    const JSONValue* runtime = decoder.object().find(kRuntimeKey);
    if (runtime == nullptr) decoder.keyNotFound(kRuntimeKey);
    archive.runtime =
        MissionRuntime::decode(Decoder(*runtime, kArchiveCodingOptions, decoder.pathAppending(CodingKey::key(kRuntimeKey))), lists);
    return archive;
}

MissionRuntime MissionArchiveStore::load() const {
    std::optional<std::string> bytes = file_.read();
    if (!bytes) return MissionRuntime(SafetyPolicy{});
    MissionArchive archive = decode(*bytes);
    releaseFreedMemoryAfter(bytes->size());
    if (archive.schemaVersion != 1 && archive.schemaVersion != 2) {
        throw MissionArchiveStoreError::unsupportedSchema(archive.schemaVersion);
    }
    return std::move(archive.runtime);
}

void MissionArchiveStore::save(const MissionRuntime& runtime) const { write(encode(runtime)); }

std::string MissionArchiveStore::encode(const MissionRuntime& runtime) {
    // The archive's bytes as its encoder gives the envelope, written straight out; its keys are
    // sorted, so "runtime" goes before "schemaVersion".
    const JSONEncoder archiveEncoder = makeArchiveJSONEncoder();
    JSONStreamWriter writer(archiveEncoder.writeOptions);
    writer.beginObject();
    writer.key(kRuntimeKey);
    runtime.writeJSON(writer, Encoder(archiveEncoder.options, {CodingKey::key(kRuntimeKey)}));
    writer.key("schemaVersion");
    writer.integer(MissionArchive::currentSchemaVersion);
    writer.endObject();
    return writer.take();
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
