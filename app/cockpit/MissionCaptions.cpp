#include "app/cockpit/MissionCaptions.hpp"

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
    return localizedString(outcome == MissionOutcome::completed ? "Completed" : "Aborted");
}

std::string missionDurationText(double seconds, const std::string& locale) {
    return ui::abbreviatedDurationText(seconds, true, locale);
}

}  // namespace zolvat
