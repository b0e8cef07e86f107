#include "app/automation/EditRuleView.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <optional>

#include "app/AppState.hpp"
#include "base/LocalizedStrings.hpp"
#include "base/Unicode.hpp"

namespace zolvat {

namespace {

std::string joined(const std::vector<std::string>& pieces) {
    std::string text;
    for (std::size_t index = 0; index < pieces.size(); ++index) {
        if (index > 0) text += ", ";
        text += pieces[index];
    }
    return text;
}

// The local wall-clock time of an instant as seconds on a scale without daylight saving time,
// so that wall-clock times compare.
std::optional<std::time_t> wallClockSeconds(std::time_t instant) {
    std::tm local{};
    if (localtime_r(&instant, &local) == nullptr) return std::nullopt;
    return timegm(&local);
}

}  // namespace

std::vector<std::string> EditRuleView::parseCommaSeparatedList(std::string_view text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        std::size_t end = comma == std::string_view::npos ? text.size() : comma;
        std::string piece = Unicode::trimmingWhitespacesAndNewlines(text.substr(start, end - start));
        if (!piece.empty()) pieces.push_back(std::move(piece));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return pieces;
}

Date EditRuleView::dateForTime(int hour, int minute, Date now) {
    double seconds = std::floor(now.timeIntervalSince1970());
    if (!std::isfinite(seconds) || seconds < -6.2e10 || seconds > 2.5e11) return now;
    std::time_t time = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (localtime_r(&time, &local) == nullptr) return now;
    local.tm_hour = std::clamp(hour, 0, 23);
    local.tm_min = std::clamp(minute, 0, 59);
    local.tm_sec = 0;
    std::tm wantedFields = local;
    const std::time_t wanted = timegm(&wantedFields);

    // mktime settles daylight saving time its own way (a skipped time an hour late, a repeated
    // one at either occurrence), so each reading is tried and checked: the earliest instant that
    // shows the wanted time is the first occurrence of a repeated time.
    std::optional<std::time_t> first;
    for (int isDaylightSavingTime : {0, 1}) {
        std::tm attempt = local;
        attempt.tm_isdst = isDaylightSavingTime;
        const std::time_t instant = std::mktime(&attempt);
        if (instant == static_cast<std::time_t>(-1) || wallClockSeconds(instant) != wanted) continue;
        if (!first || instant < *first) first = instant;
    }
    if (!first) {
        // The clock jumps over the wanted time: the next time that exists is the first instant
        // at or past it. Offsets stay within -12 h and +14 h, so the search bounds hold it.
        std::time_t before = wanted - 15 * 3600;
        std::time_t atOrPast = wanted + 15 * 3600;
        while (atOrPast - before > 1) {
            const std::time_t middle = before + (atOrPast - before) / 2;
            const std::optional<std::time_t> shown = wallClockSeconds(middle);
            if (!shown) return now;
            if (*shown >= wanted) {
                atOrPast = middle;
            } else {
                before = middle;
            }
        }
        first = atOrPast;
    }
    return Date::fromTimeIntervalSince1970(static_cast<double>(*first));
}

EditRuleView::EditRuleView(AppState& appState, AutomationRule rule, std::function<void()> dismiss)
    : state_(std::make_shared<State>(State{appState, std::move(rule), std::move(dismiss),
                                           std::make_shared<RuleEditorFields>()})) {
    const AutomationRule& stored = state_->rule;
    RuleEditorFields& fields = *state_->fields;
    Date now = appState.clock().now();
    fields.name = stored.name;
    fields.selectedType = stored.type;
    fields.scheduleStart = dateForTime(9, 0, now);
    fields.scheduleEnd = dateForTime(17, 0, now);
    fields.activeDays = std::set<Weekday>(kAllWeekdays.begin(), kAllWeekdays.end());
    fields.activityConfig = defaultActivityRuleConfig();
    std::visit(
        [&](const auto& config) {
            using Config = std::decay_t<decltype(config)>;
            if constexpr (std::is_same_v<Config, AppRuleConfig>) {
                fields.appBundleIDs = joined(config.bundleIdentifiers);
                fields.appNames = joined(config.appNames);
            } else if constexpr (std::is_same_v<Config, ActivityRuleConfig>) {
                fields.activityConfig = config;
            } else if constexpr (std::is_same_v<Config, ScheduleRuleConfig>) {
                fields.scheduleStart = dateForTime(config.startHour, config.startMinute, now);
                fields.scheduleEnd = dateForTime(config.endHour, config.endMinute, now);
                fields.activeDays = config.activeDays;
            } else {
                fields.networkDeviceName = config.deviceName;
            }
        },
        stored.configuration.value);
}

bool EditRuleView::changedSinceOpened(const State& state) {
    const auto& rules = state.appState.rules.value();
    auto found = std::find_if(rules.begin(), rules.end(),
                              [&](const AutomationRule& candidate) { return candidate.id == state.rule.id; });
    // A rule gone meanwhile is saved as nothing, as ever; its switch is the list's to change.
    if (found == rules.end()) return false;
    return found->name != state.rule.name || found->type != state.rule.type ||
           found->configuration != state.rule.configuration;
}

void EditRuleView::saveChanges(State& state) {
    if (changedSinceOpened(state)) return;
    const auto& rules = state.appState.rules.value();
    auto found = std::find_if(rules.begin(), rules.end(),
                              [&](const AutomationRule& candidate) { return candidate.id == state.rule.id; });
    if (found == rules.end()) return;
    std::size_t index = static_cast<std::size_t>(found - rules.begin());
    const RuleEditorFields& fields = *state.fields;
    auto configuration = ruleConfiguration(fields, parseCommaSeparatedList);
    if (!configuration) return;  // a network rule cannot be saved; its type must change first
    // The sheet edits the name, the type and its conditions; the switch stays as it is now, which
    // may have changed (in the list, by an intent) since the sheet opened.
    AutomationRule rule{state.rule.id, Unicode::trimmingWhitespacesAndNewlines(fields.name), fields.selectedType,
                        found->isEnabled, std::move(*configuration)};
    state.appState.rules.modify([&](std::vector<AutomationRule>& list) { list[index] = std::move(rule); });
}

ui::Node EditRuleView::body() const {
    auto state = state_;
    return ruleEditorSheet(
        localizedString("Edit Rule: ") + state->rule.name, 430,
        ruleEditorForm(state->fields, state->fields->selectedType == RuleType::network), "Save", canSave(),
        changedSinceOpened(*state) ? std::optional(localizedString("This rule was changed elsewhere since this sheet "
                                                                   "opened. Cancel, then edit it again."))
                                   : std::nullopt,
        [state] {
            auto dismiss = state->dismiss;
            if (dismiss) dismiss();
        },
        [state] {
            if (!canSaveRule(*state->fields) || changedSinceOpened(*state)) return;
            saveChanges(*state);
            auto dismiss = state->dismiss;
            if (dismiss) dismiss();
        });
}

}  // namespace zolvat
