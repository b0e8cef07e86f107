// "mission-runtime.json" as the archive store reads and writes it: what it reads, it writes so
// that it reads back the same, and writing that again gives the same bytes.
#include "core/missions/MissionArchive.hpp"
#include "core/missions/MissionArchiveStore.hpp"
#include "tests/fuzz/FuzzTarget.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zolvat;
    MissionArchive archive;
    try {
        archive = MissionArchiveStore::decode(fuzz::text(data, size));
    } catch (const std::exception&) {
        return 0;
    }
    const std::string written = MissionArchiveStore::encode(archive.runtime);
    const MissionArchive reread = MissionArchiveStore::decode(written);
    ZOLVAT_FUZZ_CHECK(reread.schemaVersion == MissionArchive::currentSchemaVersion);
    ZOLVAT_FUZZ_CHECK(reread.runtime == archive.runtime);
    ZOLVAT_FUZZ_CHECK(MissionArchiveStore::encode(reread.runtime) == written);
    return 0;
}
