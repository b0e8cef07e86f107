/*
 * Keeps a mission runtime on disk as a whole JSON archive plus a journal of later changes. write
 * replaces the archive and starts a journal whose first line holds the archive's SHA-256 digest;
 * appendToJournal adds records behind that line. load decodes the archive, then replays the
 * journal only if its digest matches, so a journal is never applied to an archive it was not begun
 * for. Trouble with the archive throws, while trouble with the journal just ends the replay.
 */
#include "core/missions/MissionArchiveStore.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <system_error>

#include "base/ByteText.hpp"
#include "base/Crypto.hpp"
#include "base/Files.hpp"
#include "base/JSONStreamWriter.hpp"
#include "base/MemoryRelease.hpp"
#include "base/StreamedArrayDecoder.hpp"
#include "core/missions/MissionArchive.hpp"
#include "core/records/JSONEncoderPresets.hpp"

namespace zolvat {

namespace {

using ArchiveStoreCase = MissionArchiveStoreError::Case;

// Turns each refusal of the archive file into this store's own error; each case listed throws, so
// none returns to the file code.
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

// Shared by the tree's decoder and the streamed lists, so dates read alike in both.
const CodingOptions kArchiveCodingOptions{DateCodingStrategy::iso8601};
constexpr const char* kRuntimeKey = "runtime";

// The runtime's histories decoded element by element while the document is read, so neither the
// document's tree nor more than one element's is ever held. What the tree holds in their place is
// still judged first, as the whole-tree decoder judges it.
class StreamedLists final : public MissionRuntimeListSource {
public:
    // The streams feed the lists of this object, so it must outlive the parse and then be the one
    // handed to MissionRuntime::decode.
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
        // Both callbacks hold `this`, which is why a List can be neither copied nor moved.
        explicit List(const char* key)
            : key(key),
              decoder({kRuntimeKey, key}, kArchiveCodingOptions, [this] { elements.clear(); },
                      [this](T&& element) { elements.push_back(std::move(element)); }) {}
        List(const List&) = delete;
        List& operator=(const List&) = delete;

        // Call once, after the parse: the elements are moved out. The decoded vector is thrown
        // away; it is read only so that a value of the wrong type fails with the decoder's usual
        // error.
        std::vector<T> take(const Decoder& runtime) {
            (void)runtime.decode<std::vector<JSONValue>>(key);
            // An element that did not decode during the parse raises its error here, before a
            // shortened list could be returned.
            decoder.rethrowRefusal();
            return std::move(elements);
        }
        // An absent key gives nothing, while an empty array gives an empty list.
        std::optional<std::vector<T>> takeIfPresent(const Decoder& runtime) {
            if (!runtime.decodeIfPresent<std::vector<JSONValue>>(key)) return std::nullopt;
            decoder.rethrowRefusal();
            return std::move(elements);
        }

        const char* key;
        std::vector<T> elements;
        // Declared after `elements` and so destroyed before it: the callbacks never outlive the
        // vector they fill.
        StreamedArrayDecoder<T> decoder;
    };

    List<MissionReceipt> receipts_{"receipts"};
    List<MissionEvidence> evidence_{"evidence"};
    List<SentinelReceipt> sentinelReceipts_{"sentinelReceipts"};
    List<SentinelSystemActionReceipt> systemActionReceipts_{"systemActionReceipts"};
};

// The digest covers the archive's exact bytes, so even a change of whitespace parts it from its
// journal. The newline belongs to the header and is matched with it.
std::string journalHeaderFor(std::string_view archiveBytes) {
    return "{\"archive\":\"sha256:" + hexEncoded(Crypto::sha256(archiveBytes)) + "\"}\n";
}

// One record: "<length> <dropped receipts> <sentinel receipts> <system action receipts>
// <evidence>\n", then the archive of the gained entries in `length` bytes and "\n". Returns the
// rest of the journal after it, or none for a record cut short or malformed.
std::optional<std::string_view> readRecord(std::string_view journal, MissionRuntime::HistoryDrops& drops,
                                           std::string_view& changes) {
    // Example: "300 1 0 0 2\n" is 12 bytes, then come 300 bytes of changes and a newline, so the
    // record takes 313 bytes and drops one receipt and two pieces of evidence.
    const std::size_t lineEnd = journal.find('\n');
    if (lineEnd == std::string_view::npos) return std::nullopt;
    std::uint64_t numbers[5] = {};
    std::string_view line = journal.substr(0, lineEnd);
    for (std::uint64_t& number : numbers) {
        const std::size_t digits = std::min(line.find(' '), line.size());
        const auto [end, error] = std::from_chars(line.data(), line.data() + digits, number);
        // The whole field must be digits: an empty one, a sign, a stray letter or a number beyond
        // 64 bits refuses the record.
        if (error != std::errc() || end != line.data() + digits || digits == 0) return std::nullopt;
        line.remove_prefix(std::min(digits + 1, line.size()));
    }
    // Text left after the fifth number, such as a sixth one, refuses the record.
    if (!line.empty()) return std::nullopt;
    journal.remove_prefix(lineEnd + 1);
    const std::uint64_t length = numbers[0];
    // A length equal to what remains is refused too, since the closing newline would be missing.
    // Checking `>=` first also keeps the index in range.
    if (length >= journal.size() || journal[length] != '\n') return std::nullopt;
    drops = {numbers[1], numbers[2], numbers[3], numbers[4]};
    changes = journal.substr(0, length);
    journal.remove_prefix(length + 1);
    return journal;
}

// Applies records in the order they were appended, each to the result of the one before. A bad
// record ends the replay, and those before it stay applied.
void replayJournal(const std::filesystem::path& journalURL, const std::string& header, MissionRuntime& runtime) {
    Bytes bytes;
    try {
        bytes = Files::readFile(journalURL, MissionArchiveStore::maximumJournalBytes, [](const Files::FileStatus& status) {
            // Mode 0600 passes; 0640 leaves 040 under the mask and is refused. The throw lands in
            // the catch below, so such a journal is ignored and the archive still loads.
            if (status.type != Files::FileType::regular || status.ownerUserID != ::geteuid() || status.linkCount != 1 ||
                (status.permissionBits & 077) != 0) {
                throw std::system_error(EPERM, std::generic_category(), "mission archive journal");
            }
        });
    } catch (const std::exception&) {
        return;
    }
    std::string_view journal = textView(bytes);
    // Another digest means the journal belongs to different archive bytes, and its drops and gains
    // would not fit these histories.
    if (!journal.starts_with(header)) return;
    journal.remove_prefix(header.size());
    while (!journal.empty()) {
        MissionRuntime::HistoryDrops drops;
        std::string_view changes;
        const std::optional<std::string_view> rest = readRecord(journal, drops, changes);
        if (!rest) return;
        try {
            runtime.applyChanges(drops, MissionArchiveStore::decode(changes).runtime);
        } catch (const std::exception&) {
            return;
        }
        journal = *rest;
    }
}

}  // namespace

MissionArchiveStore::MissionArchiveStore(std::filesystem::path fileURL)
    : file_(std::move(fileURL), maximumArchiveBytes, &refuseArchive) {}

// Parses once, with the histories going to `lists` and the rest to the tree, then joins the two in
// MissionRuntime::decode. Also reads the changes of a journal record, which have the same form.
MissionArchive MissionArchiveStore::decode(std::string_view bytes) {
    StreamedLists lists;
    const JSONValue document = parseJSONForDecoding(bytes, JSONReadOptions{}, lists.streams());
    const Decoder decoder(document, kArchiveCodingOptions);
    MissionArchive archive;
    archive.schemaVersion = decoder.decode<std::int64_t>("schemaVersion");
    // Looked up by hand because the runtime's decoder needs `lists` as well; the path is extended
    // so that its errors still name "runtime".
    const JSONValue* runtime = decoder.object().find(kRuntimeKey);
    if (runtime == nullptr) decoder.keyNotFound(kRuntimeKey);
    archive.runtime =
        MissionRuntime::decode(Decoder(*runtime, kArchiveCodingOptions, decoder.pathAppending(CodingKey::key(kRuntimeKey))), lists);
    return archive;
}

// "mission-runtime.json" gets "mission-runtime.journal" beside it.
std::filesystem::path MissionArchiveStore::journalURL() const {
    std::filesystem::path journal = file_.fileURL();
    journal.replace_extension(".journal");
    return journal;
}

// Without an archive the result is a new runtime under the default safety policy, and a journal is
// not looked at.
MissionRuntime MissionArchiveStore::load() const {
    std::optional<std::string> bytes = file_.read();
    if (!bytes) return MissionRuntime(SafetyPolicy{});
    MissionArchive archive = decode(*bytes);
    const std::string header = journalHeaderFor(*bytes);
    releaseFreedMemoryAfter(bytes->size());
    // Judged after decoding, so a document of another version that does not decode fails with the
    // decoder's error instead.
    if (archive.schemaVersion != 1 && archive.schemaVersion != 2) {
        throw MissionArchiveStoreError::unsupportedSchema(archive.schemaVersion);
    }
    replayJournal(journalURL(), header, archive.runtime);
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

std::string MissionArchiveStore::write(const std::string& bytes) const {
    file_.prepareWrite();
    file_.write(bytes);
    std::string header = journalHeaderFor(bytes);
    // Written after the archive: a stop between the two leaves the former journal, whose digest no
    // longer matches the changed archive, so load passes over it. The other order could lose the
    // former journal's records while their archive still stood.
    Files::writeAtomically(journalURL(), header, Files::AtomicWriteOptions{.permissions = 0600, .synchronize = true});
    return header;
}

// `journalHeader` is what write returned for the archive these changes follow. The returned size
// counts the number line and both newlines, not just the changes.
std::size_t MissionArchiveStore::appendToJournal(const MissionRuntime::HistoryDrops& drops, const MissionRuntime& gained,
                                          std::string_view journalHeader) const {
    const std::string changes = encode(gained);
    // The numbers must keep the order in which readRecord takes them. The length comes first so
    // that the reader finds the record's end without searching the changes.
    const std::string record = std::to_string(changes.size()) + " " + std::to_string(drops.receipts) + " " +
                               std::to_string(drops.sentinelReceipts) + " " + std::to_string(drops.systemActionReceipts) +
                               " " + std::to_string(drops.evidence) + "\n" + changes + "\n";
    Files::appendToOwnerOnlyFile(journalURL(), record, {.synchronize = true, .requiredBeginning = journalHeader});
    return record.size();
}

std::filesystem::path MissionArchiveStore::quarantineArchive() const { return file_.quarantine(); }

void MissionArchiveStore::validateStorageDirectory(PrivateArchiveFile::StorageDirectoryCheck check) const {
    file_.validateStorageDirectory(check);
}

void MissionArchiveStore::validateArchiveFile(PrivateArchiveFile::ArchiveFileCheck check) const {
    file_.validateArchiveFile(check);
}

}  // namespace zolvat
