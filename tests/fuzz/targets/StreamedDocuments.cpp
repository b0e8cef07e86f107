// The streamed reading and writing of the stores held against the whole document's. A document
// read with some of its arrays streamed is the document read whole with those arrays empty, each
// stream gets the elements of its array, and a refused document is refused with the same error.
// The mission archive and the telemetry history decode as their Coding decodes them whole (the
// same value or the same error), and their writers give the bytes of encodeJSON.
#include <functional>

#include "base/JSONStreamReader.hpp"
#include "core/missions/MissionArchive.hpp"
#include "core/missions/MissionArchiveStore.hpp"
#include "core/records/JSONEncoderPresets.hpp"
#include "core/records/TelemetryHistoryDocument.hpp"
#include "tests/fuzz/FuzzTarget.hpp"

namespace {

using namespace zolvat;
using Path = std::vector<std::string>;

// The value at the end of `path`'s object keys; none where the way leaves the objects.
JSONValue* valueAt(JSONValue& root, const Path& path) {
    JSONValue* value = &root;
    for (const std::string& key : path) {
        if (!value->isObject()) return nullptr;
        value = value->asObject().find(key);
        if (value == nullptr) return nullptr;
    }
    return value;
}

// The ways through object keys to arrays, the root's included, as far as a few go.
void collectArrayPaths(const JSONValue& value, Path& path, std::vector<Path>& paths) {
    constexpr std::size_t kEnough = 8;
    if (paths.size() >= kEnough) return;
    if (value.isArray()) paths.push_back(path);
    if (!value.isObject()) return;
    for (const auto& [key, member] : value.asObject()) {
        path.push_back(key);
        collectArrayPaths(member, path, paths);
        path.pop_back();
    }
}

void checkStreamedReading(std::string_view text, const JSONReadOptions& options) {
    const fuzz::Outcome<JSONValue> whole = fuzz::outcomeOf([&] { return parseJSON(text, options); });
    // Streams at the document's own arrays, or where the stores stream theirs.
    std::vector<Path> paths;
    if (whole.value) {
        Path path;
        collectArrayPaths(*whole.value, path, paths);
    } else {
        paths = {{}, {"samples"}, {"runtime", "receipts"}};
    }
    std::vector<JSONValue::Array> gathered(paths.size());
    std::vector<JSONArrayStream> streams;
    for (std::size_t index = 0; index < paths.size(); ++index) {
        JSONValue::Array& elements = gathered[index];
        streams.push_back({paths[index], [&elements] { elements.clear(); },
                           [&elements](JSONValue element, std::size_t place) {
                               ZOLVAT_FUZZ_CHECK(place == elements.size());
                               elements.push_back(std::move(element));
                           }});
    }
    const fuzz::Outcome<JSONValue> streamed = fuzz::outcomeOf([&] { return parseJSON(text, options, streams); });
    ZOLVAT_FUZZ_CHECK(streamed.error == whole.error);
    if (!whole.value) return;

    JSONValue expected = *whole.value;
    for (std::size_t index = 0; index < paths.size(); ++index) {
        JSONValue* array = valueAt(expected, paths[index]);
        ZOLVAT_FUZZ_CHECK(array != nullptr && array->isArray());
        ZOLVAT_FUZZ_CHECK(gathered[index] == array->asArray());
        *array = JSONValue::Array{};
    }
    ZOLVAT_FUZZ_CHECK(streamed.value == expected);
}

// The store's reader and writer against the record's Coding through the whole document.
template <class Record>
void checkStore(std::string_view text, const CodingOptions& options, const std::function<Record(std::string_view)>& streamedDecode,
                const std::function<std::string(const Record&)>& wholeEncode,
                const std::function<std::string(const Record&)>& streamedEncode) {
    const fuzz::Outcome<Record> whole = fuzz::outcomeOf([&] { return decodeJSON<Record>(text, options); });
    const fuzz::Outcome<Record> streamed = fuzz::outcomeOf([&] { return streamedDecode(text); });
    ZOLVAT_FUZZ_CHECK(streamed == whole);
    if (!whole.value) return;
    const fuzz::Outcome<std::string> wholeBytes = fuzz::outcomeOf([&] { return wholeEncode(*whole.value); });
    const fuzz::Outcome<std::string> streamedBytes = fuzz::outcomeOf([&] { return streamedEncode(*whole.value); });
    ZOLVAT_FUZZ_CHECK(streamedBytes == wholeBytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::text(data, size);
    for (const bool refuseDuplicateKeys : {false, true}) {
        checkStreamedReading(text, {.refuseDuplicateKeys = refuseDuplicateKeys});
    }
    const CodingOptions archiveOptions{DateCodingStrategy::iso8601};
    checkStore<MissionArchive>(
        text, archiveOptions, &MissionArchiveStore::decode,
        // The store writes the version it writes, whichever it read.
        [](const MissionArchive& archive) {
            return makeArchiveJSONEncoder().encode(MissionArchive{MissionArchive::currentSchemaVersion, archive.runtime});
        },
        [](const MissionArchive& archive) { return MissionArchiveStore::encode(archive.runtime); });
    checkStore<TelemetryBuffer>(
        text, {}, &TelemetryHistoryDocument::decode, [](const TelemetryBuffer& history) { return encodeJSON(history); },
        &TelemetryHistoryDocument::encode);
    return 0;
}
