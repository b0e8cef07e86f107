#pragma once

#include <string>

#include "core/missions/Mission.hpp"
#include "core/missions/MissionReceipt.hpp"
#include "core/missions/MissionState.hpp"

namespace zolvat {

// How the cockpit names a mission's state, origin and outcome, and writes its durations.
std::string missionStateCaption(MissionState state);
// "MQTT" and "MCP" are names, the same in every language.
std::string missionOriginCaption(MissionOrigin origin);
std::string missionOutcomeCaption(MissionOutcome outcome);
// A receipt's end reason in words; a reason without words of its own is shown as stored.
std::string missionEndReasonCaption(const std::string& reason);
// Hours, minutes and seconds in the locale's abbreviated units, at most the two largest that
// are not zero, without a fraction: "1 hr, 5 min", "42 sec".
std::string missionDurationText(double seconds, const std::string& locale = {});

}  // namespace zolvat
