// The rules file ("automation-rules.json") and the lid-hook file ("lid-hooks.json") through their
// versioned store, and each list in the older form kept in the user defaults (a bare array), the
// first byte picking which: what loads saves, and loads back to the same list.
#include <sys/stat.h>

#include "base/Files.hpp"
#include "core/records/AutomationRule.hpp"
#include "core/records/LidHook.hpp"
#include "core/records/VersionedCodableFileStore.hpp"
#include "tests/fuzz/FuzzTarget.hpp"

namespace {

using namespace zolvat;

// Owner-only folders, as the store requires, made once per process.
struct StoreFolders {
    fuzz::ScratchTree tree;
    const std::filesystem::path read = privateFolder("Preferences");
    const std::filesystem::path saved = privateFolder("Saved");

    std::filesystem::path privateFolder(const char* name) const {
        const std::filesystem::path folder = tree.root() / name;
        std::filesystem::create_directories(folder);
        ZOLVAT_FUZZ_CHECK(::chmod(folder.c_str(), 0700) == 0);
        return folder;
    }
};

// Lists of rules or hooks have no equality on purpose; their sorted encoding stands in for it.
template <class Record>
std::string canonical(const std::vector<Record>& list) {
    return encodeJSON(list, {}, {.sortedKeys = true});
}

template <class Record>
void checkStoredList(const StoreFolders& folders, const char* fileName, std::string_view input) {
    const VersionedCodableFileStore<std::vector<Record>> store(folders.read / fileName);
    Files::writeAtomically(store.fileURL(), input);
    std::optional<std::vector<Record>> loaded;
    try {
        loaded = store.load();
    } catch (const std::exception&) {
        return;
    }
    ZOLVAT_FUZZ_CHECK(loaded.has_value());
    const VersionedCodableFileStore<std::vector<Record>> copy(folders.saved / fileName);
    copy.save(*loaded);
    const std::optional<std::vector<Record>> again = copy.load();
    ZOLVAT_FUZZ_CHECK(again && canonical(*again) == canonical(*loaded));
}

template <class Record>
void checkLegacyList(std::string_view input) {
    std::vector<Record> decoded;
    try {
        decoded = decodeJSON<std::vector<Record>>(input);
    } catch (const std::exception&) {
        return;
    }
    ZOLVAT_FUZZ_CHECK(canonical(decodeJSON<std::vector<Record>>(encodeJSON(decoded))) == canonical(decoded));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const StoreFolders folders;
    if (size == 0) return 0;
    const std::string_view input = fuzz::text(data + 1, size - 1);
    switch (data[0] % 4) {
        case 0: checkStoredList<AutomationRule>(folders, "automation-rules.json", input); break;
        case 1: checkStoredList<LidHook>(folders, "lid-hooks.json", input); break;
        case 2: checkLegacyList<AutomationRule>(input); break;
        default: checkLegacyList<LidHook>(input); break;
    }
    return 0;
}
