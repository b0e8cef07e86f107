/*
 * Reads and writes the archive's envelope through one table of two fields; the schema version
 * passes through as a plain number, and no value of it is refused here.
 */
#include "core/missions/MissionArchive.hpp"

#include "base/RecordCoding.hpp"

namespace zolvat {

namespace {
const auto kMissionArchiveFields = recordFields<MissionArchive>(field("schemaVersion", &MissionArchive::schemaVersion),
                                                         field("runtime", &MissionArchive::runtime));
}  // namespace

void Coding<MissionArchive>::encode(Encoder& encoder, const MissionArchive& value) {
    kMissionArchiveFields.encode(encoder, value);
}

MissionArchive Coding<MissionArchive>::decode(const Decoder& decoder) { return kMissionArchiveFields.decode(decoder); }

}  // namespace zolvat
