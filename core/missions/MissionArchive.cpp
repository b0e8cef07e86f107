#include "core/missions/MissionArchive.hpp"

#include "base/RecordCoding.hpp"

namespace zolvat {

namespace {
const auto kArchiveFields = recordFields<MissionArchive>(field("schemaVersion", &MissionArchive::schemaVersion),
                                                         field("runtime", &MissionArchive::runtime));
}  // namespace

void Coding<MissionArchive>::encode(Encoder& encoder, const MissionArchive& value) {
    kArchiveFields.encode(encoder, value);
}

MissionArchive Coding<MissionArchive>::decode(const Decoder& decoder) { return kArchiveFields.decode(decoder); }

}  // namespace zolvat
