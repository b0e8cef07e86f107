#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/Coding.hpp"
#include "base/Date.hpp"
#include "base/UUID.hpp"
#include "core/sentinel/SentinelAction.hpp"
#include "core/sentinel/SentinelCondition.hpp"

namespace zolvat {

// The user's separate approval of one sensitive action.
struct SentinelActionApproval {
    UUID id;
    SentinelAction action = SentinelAction::finishMission;
    Date approvedAt;
    Date expiresAt;

    bool operator==(const SentinelActionApproval&) const = default;
};

// A plan draft accepted for one mission, with its monitoring window.
struct AuthorizedSentinelPlan {
    UUID id;
    UUID missionID;
    std::string title;
    std::vector<SentinelConditionClause> conditions;  // every one must be satisfied
    SentinelAction action = SentinelAction::finishMission;
    Date authorizedAt;  // evidence observed earlier does not count
    Date expiresAt;     // from this moment the plan is expired
    std::optional<SentinelActionApproval> actionApproval;

    bool operator==(const AuthorizedSentinelPlan&) const = default;
};

ZOLVAT_DECLARE_CODING(SentinelActionApproval)
// "actionApproval" is left out when absent.
ZOLVAT_DECLARE_CODING(AuthorizedSentinelPlan)

}  // namespace zolvat
