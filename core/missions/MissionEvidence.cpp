/*
 * Gives evidence records their stored form: one table pairs each key with a member, and both
 * encode and decode go through it, so the two directions stay in step.
 */
#include "core/missions/MissionEvidence.hpp"

#include "base/RecordCoding.hpp"

namespace zolvat {

namespace {
// Same order as the enumerators in the header; a new enumerator needs its name at the matching
// place.
constexpr std::array<std::string_view, 2> kMissionEvidenceKindNames{"lifecycle", "safetyEvaluation"};

const auto kMissionEvidenceFields = recordFields<MissionEvidence>(
    field("id", &MissionEvidence::id), field("missionID", &MissionEvidence::missionID),
    field("recordedAt", &MissionEvidence::recordedAt), field("kind", &MissionEvidence::kind),
    field("state", &MissionEvidence::state), field("safetySnapshot", &MissionEvidence::safetySnapshot),
    field("safetyDecision", &MissionEvidence::safetyDecision), field("reason", &MissionEvidence::reason));
}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(MissionEvidenceKind, kMissionEvidenceKindNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(MissionEvidenceKind)

void Coding<MissionEvidence>::encode(Encoder& encoder, const MissionEvidence& value) {
    kMissionEvidenceFields.encode(encoder, value);
}
MissionEvidence Coding<MissionEvidence>::decode(const Decoder& decoder) { return kMissionEvidenceFields.decode(decoder); }

}  // namespace zolvat
