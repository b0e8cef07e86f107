/*
 * Builds closing records with an end no earlier than the start, and maps them to and from their
 * stored form through one field table that both directions use.
 */
#include "core/missions/MissionReceipt.hpp"

#include "base/RecordCoding.hpp"

namespace zolvat {

namespace {
constexpr std::array<std::string_view, 2> kMissionOutcomeNames{"completed", "aborted"};

const auto kMissionReceiptFields = recordFields<MissionReceipt>(
    field("id", &MissionReceipt::id), field("missionID", &MissionReceipt::missionID),
    field("missionName", &MissionReceipt::missionName), field("outcome", &MissionReceipt::outcome),
    field("startedAt", &MissionReceipt::startedAt), field("endedAt", &MissionReceipt::endedAt),
    field("reason", &MissionReceipt::reason));
}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(MissionOutcome, kMissionOutcomeNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(MissionOutcome)

MissionReceipt MissionReceipt::make(UUID id, UUID missionID, std::string missionName, MissionOutcome outcome,
                                    Date startedAt, Date endedAt, std::optional<std::string> reason) {
    // The negated test also catches an end that does not compare with the start at all. A start at
    // 100 s and an end at 40 s give an end at 100 s and a duration of 0.
    if (!(endedAt >= startedAt)) endedAt = startedAt;
    return MissionReceipt{id, missionID, std::move(missionName), outcome, startedAt, endedAt, std::move(reason)};
}

void Coding<MissionReceipt>::encode(Encoder& encoder, const MissionReceipt& value) {
    kMissionReceiptFields.encode(encoder, value);
}
MissionReceipt Coding<MissionReceipt>::decode(const Decoder& decoder) { return kMissionReceiptFields.decode(decoder); }

}  // namespace zolvat
