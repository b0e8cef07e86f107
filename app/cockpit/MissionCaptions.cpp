/*
 * Maps mission enums, end reasons and durations to the text the cockpit shows. The enum functions
 * pass fixed English keys to localizedString, apart from two protocol names, while an end reason
 * is first looked up in a table of stored codes. The functions keep no changing state and don't
 * depend on each other, so they can be called in whatever order a view needs.
 */
#include "app/cockpit/MissionCaptions.hpp"

#include <utility>

#include "base/LocalizedStrings.hpp"
#include "ui/DurationText.hpp"

namespace zolvat {

std::string missionStateCaption(MissionState state) {
    switch (state) {
        case MissionState::draft: return localizedString("Draft");
        case MissionState::validating: return localizedString("Validating");
        case MissionState::armed: return localizedString("Armed");
        case MissionState::running: return localizedString("Running");
        case MissionState::waiting: return localizedString("Waiting");
        case MissionState::atRisk: return localizedString("At risk");
        case MissionState::recovering: return localizedString("Recovering");
        case MissionState::completed: return localizedString("Completed");
        case MissionState::aborted: return localizedString("Aborted");
    }
    // Reached only by a value that matches no case. It gives an empty caption and keeps the
    // function from running off its end, which would be undefined behaviour.
    return {};
}

std::string missionOriginCaption(MissionOrigin origin) {
    switch (origin) {
        case MissionOrigin::manual: return localizedString("Manual");
        case MissionOrigin::automation: return localizedString("Automation");
        case MissionOrigin::shortcut: return localizedString("Shortcut");
        case MissionOrigin::mqtt: return "MQTT";
        case MissionOrigin::mcp: return "MCP";
        case MissionOrigin::system: return localizedString("System");
        case MissionOrigin::sentinel: return localizedString("Sentinel");
        case MissionOrigin::privateWork: return localizedString("Private Work");
    }
    return {};
}

std::string missionOutcomeCaption(MissionOutcome outcome) {
    // Whatever is not completed reads as aborted, so a further outcome added to the enum would
    // show as "Aborted" until it gets a branch here.
    return localizedString(outcome == MissionOutcome::completed ? "Completed" : "Aborted");
}

std::string missionDurationText(double seconds, const std::string& locale) {
    return ui::abbreviatedDurationText(seconds, true, locale);
}

std::string missionEndReasonCaption(const std::string& reason) {
    static const std::pair<const char*, const char*> kCaptions[] = {
        {"userRequestedStop", "Stopped by you"},
        {"expiredLease", "Its lease ran out"},
        {"sleepAssertionUnavailable", "The keep-awake lock was refused"},
        {"lowBattery", "The battery reached the safety floor"},
        {"criticalThermalPressure", "Thermal pressure became critical"},
        {"seriousThermalPressure", "Thermal pressure became serious"},
        {"emergencyStop", "Emergency stop"},
        {"missingLease", "It had no lease"},
        {"policyEvaluationFailed", "The safety check failed"},
        {"companionEmergencyStop", "Emergency stop from the companion"},
        {"mcpRequestedStop", "Stopped by an agent"},
        {"mcpEmergencyStop", "Emergency stop by an agent"},
        {"sentinelObserverContextUnavailableAfterRelaunch", "The sentinel could not go on after a relaunch"},
        {"applicationTerminated", "Zolvat quit"},
    };
    // A linear search for an exact, case-sensitive match: "lowBattery" gives "The battery reached
    // the safety floor", while "lowbattery" would match nothing and come back unchanged and
    // untranslated.
    for (const auto& [code, caption] : kCaptions) {
        if (reason == code) return localizedString(caption);
    }
    return reason;
}

}  // namespace zolvat
