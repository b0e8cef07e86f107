/*
 * Encodes and decodes sentinel plans and action approvals, each through one constant field table
 * that both directions share, so a field added to a table is written and read alike.
 */
#include "core/sentinel/AuthorizedSentinelPlan.hpp"

#include "base/RecordCoding.hpp"

namespace zolvat {

namespace {
// The quoted names identify the fields in encoded data, so renaming one affects records already
// stored under the old name.
const auto kSentinelApprovalFields = recordFields<SentinelActionApproval>(
    field("id", &SentinelActionApproval::id), field("action", &SentinelActionApproval::action),
    field("approvedAt", &SentinelActionApproval::approvedAt), field("expiresAt", &SentinelActionApproval::expiresAt));

// The plan and an approval each have an expiresAt of their own; the two are coded separately and
// neither is derived from the other here.
const auto kSentinelPlanFields = recordFields<AuthorizedSentinelPlan>(
    field("id", &AuthorizedSentinelPlan::id), field("missionID", &AuthorizedSentinelPlan::missionID),
    field("title", &AuthorizedSentinelPlan::title), field("conditions", &AuthorizedSentinelPlan::conditions),
    field("action", &AuthorizedSentinelPlan::action), field("authorizedAt", &AuthorizedSentinelPlan::authorizedAt),
    field("expiresAt", &AuthorizedSentinelPlan::expiresAt),
    field("actionApproval", &AuthorizedSentinelPlan::actionApproval));
}  // namespace

void Coding<SentinelActionApproval>::encode(Encoder& encoder, const SentinelActionApproval& value) {
    kSentinelApprovalFields.encode(encoder, value);
}
SentinelActionApproval Coding<SentinelActionApproval>::decode(const Decoder& decoder) {
    return kSentinelApprovalFields.decode(decoder);
}

void Coding<AuthorizedSentinelPlan>::encode(Encoder& encoder, const AuthorizedSentinelPlan& value) {
    kSentinelPlanFields.encode(encoder, value);
}
AuthorizedSentinelPlan Coding<AuthorizedSentinelPlan>::decode(const Decoder& decoder) {
    return kSentinelPlanFields.decode(decoder);
}

}  // namespace zolvat
