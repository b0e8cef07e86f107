#pragma once

// What the on-device model answers the sentinel planner in the draft's tests.

#include "base/JSONValue.hpp"

namespace zolvat::testing {

// A "Render finished" draft of `family` that proposes `action`.
inline JSONValue sentinelPlannerAnswer(const char* family, const char* action = "finishMission") {
    return JSONValue(JSONObject{{"title", JSONValue("Render finished")},
                                {"targetDescription", JSONValue("the render")},
                                {"conditionFamily", JSONValue(family)},
                                {"requestedAction", JSONValue(action)}});
}

}  // namespace zolvat::testing
