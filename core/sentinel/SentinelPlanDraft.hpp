#pragma once

#include <string>
#include <vector>

#include "base/Coding.hpp"
#include "core/sentinel/SentinelAction.hpp"
#include "core/sentinel/SentinelCondition.hpp"

namespace zolvat {

// The on-device planner's reading of a request; it names no exact target.
struct SentinelPlanningIntent {
    std::string title;
    std::string targetDescription;  // the target as the user named it, in words
    SentinelConditionFamily conditionFamily = SentinelConditionFamily::processExit;
    SentinelAction requestedAction = SentinelAction::finishMission;

    bool operator==(const SentinelPlanningIntent&) const = default;
};

// A plan that names exact conditions but is not yet authorized.
struct SentinelPlanDraft {
    std::string title;
    std::vector<SentinelConditionClause> conditions;  // all must be satisfied
    SentinelAction requestedAction = SentinelAction::finishMission;

    bool operator==(const SentinelPlanDraft&) const = default;
};

ZOLVAT_DECLARE_CODING(SentinelPlanningIntent)
ZOLVAT_DECLARE_CODING(SentinelPlanDraft)

}  // namespace zolvat
