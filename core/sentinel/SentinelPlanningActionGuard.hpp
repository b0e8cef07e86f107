#pragma once

#include <initializer_list>
#include <string_view>

#include "core/sentinel/SentinelAction.hpp"

namespace zolvat {

// Keeps the model from choosing sleep or shutdown unless the user's own words ask for it.
namespace SentinelPlanningActionGuard {

// Sleep or shutdown survive only when the request text asks for that action and does not negate
// it; otherwise the plan finishes the mission, with a notification when the text asks for one.
// The guard never raises an action.
SentinelAction permittedAction(SentinelAction proposed, std::string_view requestText);

// True when the normalised text holds any phrase as a substring.
bool containsAnyPhrase(std::string_view normalizedText, std::initializer_list<std::string_view> phrases);

}  // namespace SentinelPlanningActionGuard

}  // namespace zolvat
