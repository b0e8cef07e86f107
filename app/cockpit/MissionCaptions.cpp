#include "app/cockpit/MissionCaptions.hpp"

#include <cmath>
#include <vector>

#include <unicode/locid.h>
#include <unicode/measfmt.h>
#include <unicode/measunit.h>
#include <unicode/measure.h>

#include "base/LocalizedStrings.hpp"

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
    double whole = std::isfinite(seconds) && seconds > 0 ? std::floor(seconds) : 0;
    auto total = static_cast<long long>(whole);
    long long parts[] = {total / 3600, total / 60 % 60, total % 60};
    icu::Locale where = locale.empty() ? icu::Locale::getDefault() : icu::Locale(locale.c_str());
    UErrorCode status = U_ZERO_ERROR;
    icu::MeasureFormat format(where, UMEASFMT_WIDTH_SHORT, status);
    std::vector<icu::Measure> measures;
    for (int unit = 0; unit < 3 && measures.size() < 2; ++unit) {
        // A zero duration still says so, in its smallest unit.
        if (parts[unit] == 0 && !(total == 0 && unit == 2)) continue;
        icu::MeasureUnit* measureUnit = unit == 0   ? icu::MeasureUnit::createHour(status)
                                        : unit == 1 ? icu::MeasureUnit::createMinute(status)
                                                    : icu::MeasureUnit::createSecond(status);
        measures.emplace_back(icu::Formattable(static_cast<int64_t>(parts[unit])), measureUnit, status);
    }
    icu::UnicodeString text;
    icu::FieldPosition position;
    format.formatMeasures(measures.data(), static_cast<int32_t>(measures.size()), text, position, status);
    if (U_FAILURE(status)) return std::to_string(total) + " s";
    std::string result;
    text.toUTF8String(result);
    return result;
}

}  // namespace zolvat
