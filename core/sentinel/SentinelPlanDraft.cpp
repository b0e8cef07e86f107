/*
 * Serialises the planner's intent and the plan draft through one field table per type. Encode and
 * decode of a type share its table, so the two directions agree on the member names.
 */
#include "core/sentinel/SentinelPlanDraft.hpp"

#include "base/RecordCoding.hpp"

namespace zolvat {

namespace {
// The quoted names are the keys of the encoded record and are separate from the C++ member names.
// Renaming a member is harmless to stored records, while changing a key means that earlier records
// no longer match.
const auto kIntentFields = recordFields<SentinelPlanningIntent>(
    field("title", &SentinelPlanningIntent::title),
    field("targetDescription", &SentinelPlanningIntent::targetDescription),
    field("conditionFamily", &SentinelPlanningIntent::conditionFamily),
    field("requestedAction", &SentinelPlanningIntent::requestedAction));

const auto kDraftFields = recordFields<SentinelPlanDraft>(field("title", &SentinelPlanDraft::title),
                                                          field("conditions", &SentinelPlanDraft::conditions),
                                                          field("requestedAction", &SentinelPlanDraft::requestedAction));
}  // namespace

void Coding<SentinelPlanningIntent>::encode(Encoder& encoder, const SentinelPlanningIntent& value) {
    kIntentFields.encode(encoder, value);
}
SentinelPlanningIntent Coding<SentinelPlanningIntent>::decode(const Decoder& decoder) {
    return kIntentFields.decode(decoder);
}

void Coding<SentinelPlanDraft>::encode(Encoder& encoder, const SentinelPlanDraft& value) {
    kDraftFields.encode(encoder, value);
}
SentinelPlanDraft Coding<SentinelPlanDraft>::decode(const Decoder& decoder) { return kDraftFields.decode(decoder); }

}  // namespace zolvat
