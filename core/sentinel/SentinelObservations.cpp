/*
 * Encodes and decodes file snapshots through one shared field table, so writing and reading use
 * the same keys.
 */
#include "core/sentinel/SentinelObservations.hpp"

#include "base/RecordCoding.hpp"

namespace zolvat {

namespace {
// The quoted keys are the stored form: renaming one would stop snapshots encoded earlier from
// being read back under it.
const auto kFileSnapshotFields = recordFields<SentinelFileSnapshot>(
    field("fileURL", &SentinelFileSnapshot::fileURL), field("observedAt", &SentinelFileSnapshot::observedAt),
    field("byteCount", &SentinelFileSnapshot::byteCount),
    field("modificationDate", &SentinelFileSnapshot::modificationDate), field("sha256", &SentinelFileSnapshot::sha256),
    field("isRegularFile", &SentinelFileSnapshot::isRegularFile));
}  // namespace

void Coding<SentinelFileSnapshot>::encode(Encoder& encoder, const SentinelFileSnapshot& value) {
    kFileSnapshotFields.encode(encoder, value);
}
SentinelFileSnapshot Coding<SentinelFileSnapshot>::decode(const Decoder& decoder) {
    return kFileSnapshotFields.decode(decoder);
}

}  // namespace zolvat
