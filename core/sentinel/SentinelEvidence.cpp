/*
 * Codes evidence records through one field table used for both directions, and gives the evidence
 * statuses their text names.
 */
#include "core/sentinel/SentinelEvidence.hpp"

#include "base/RecordCoding.hpp"

namespace zolvat {

namespace {
// Same order as the enumerators of SentinelEvidenceStatus; change both together.
constexpr std::array<std::string_view, 3> kEvidenceStatusNames{"pending", "satisfied", "failed"};

// Keys belong to the coded form, also inside a saved monitoring session, whose latest evidence is
// written through this table.
const auto kSentinelEvidenceFields = recordFields<SentinelEvidence>(
    field("id", &SentinelEvidence::id), field("conditionID", &SentinelEvidence::conditionID),
    field("observedAt", &SentinelEvidence::observedAt), field("status", &SentinelEvidence::status),
    field("sourceIdentifier", &SentinelEvidence::sourceIdentifier), field("summary", &SentinelEvidence::summary),
    field("code", &SentinelEvidence::code));
}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(SentinelEvidenceStatus, kEvidenceStatusNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(SentinelEvidenceStatus)

void Coding<SentinelEvidence>::encode(Encoder& encoder, const SentinelEvidence& value) {
    kSentinelEvidenceFields.encode(encoder, value);
}
SentinelEvidence Coding<SentinelEvidence>::decode(const Decoder& decoder) { return kSentinelEvidenceFields.decode(decoder); }

}  // namespace zolvat
