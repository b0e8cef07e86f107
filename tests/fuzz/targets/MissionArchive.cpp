// "mission-runtime.json" as the archive store reads it.
#include "core/missions/MissionArchive.hpp"
#include "tests/fuzz/FuzzTarget.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zolvat::fuzz::checkRecordRoundTrip<zolvat::MissionArchive>(zolvat::fuzz::text(data, size),
                                                               {zolvat::DateCodingStrategy::iso8601});
    return 0;
}
