/*
 * Builds the form and sheet for adding or editing an automation rule, and turns the edited fields
 * into a rule configuration. The controls write into one shared RuleEditorFields, whose shared_ptr
 * every setter holds, so the fields live as long as the setters do. canSaveRule tells whether the
 * fields are complete, and ruleConfiguration builds the record of the selected type alone. The
 * section shown is chosen while the form is built, so a new type shows its own controls only when
 * the form is built again.
 */
#include "app/automation/RuleEditorForm.hpp"

#include "app/automation/RuleConditionEvaluators.hpp"
#include "base/LocalizedStrings.hpp"
#include "base/Unicode.hpp"

namespace zolvat {

using ui::Node;

ActivityRuleConfig defaultActivityRuleConfig() {
    return ActivityRuleConfig{.monitorDownloads = true,
                              .monitorTimeMachine = true,
                              .monitorDiskIO = true,
                              .networkThresholdBytesPerSec = 1'000'000,
                              .diskIOThresholdBytesPerSec = 5'000'000};
}

std::string weekdayLabel(Weekday day) {
    static constexpr const char* kLabels[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    // Weekday values start at 1 for Sunday, so Friday, 6, reads entry 5. A value outside 1 to 7
    // would read outside the table.
    return kLabels[static_cast<int>(day) - 1];
}

namespace {

// Text made only of separators, such as " , ,", names nothing, so it does not pass for an
// application list.
bool namesSomething(std::string_view list) {
    return list.find_first_not_of(", \t\r\n") != std::string_view::npos;
}

}  // namespace

bool canSaveRule(const RuleEditorFields& fields) {
    if (Unicode::trimmingWhitespacesAndNewlines(fields.name).empty()) return false;
    switch (fields.selectedType) {
        // A rule of no application could never become active.
        case RuleType::app: return namesSomething(fields.appBundleIDs) || namesSomething(fields.appNames);
        // These types ask for nothing beyond the name. A schedule without days can therefore be
        // saved, though isScheduleRuleActive then never holds.
        case RuleType::activity:
        case RuleType::schedule: return true;
        case RuleType::network: return false;
    }
    return false;
}

std::string weekdaysText(const std::set<Weekday>& days) {
    if (days.empty()) return localizedString("No days");
    std::string text;
    // Walking kAllWeekdays rather than the set fixes the order of the text independently of how
    // the set sorts.
    for (Weekday day : kAllWeekdays) {
        if (!days.contains(day)) continue;
        if (!text.empty()) text += ", ";
        text += weekdayLabel(day);
    }
    return text;
}

ScheduleRuleConfig scheduleConfiguration(const RuleEditorFields& fields) {
    // Only hour and minute are kept from the dates, through the same local conversion the
    // evaluator applies to the current time, so both sides compare the same clock. An end before
    // the start is stored as it is; the evaluator reads it as a window past midnight.
    CalendarMoment start = localCalendarMoment(fields.scheduleStart);
    CalendarMoment end = localCalendarMoment(fields.scheduleEnd);
    return ScheduleRuleConfig{start.hour.value_or(0), start.minute.value_or(0), end.hour.value_or(0),
                              end.minute.value_or(0), fields.activeDays};
}

std::optional<RuleConfiguration> ruleConfiguration(const RuleEditorFields& fields, RuleListParser parseList) {
    switch (fields.selectedType) {
        case RuleType::app:
            // The lists stay raw text while they are edited and are split only here, so half-typed
            // entries are not disturbed.
            return RuleConfiguration{AppRuleConfig{parseList(fields.appBundleIDs), parseList(fields.appNames)}};
        case RuleType::activity: return RuleConfiguration{fields.activityConfig};
        case RuleType::schedule: return RuleConfiguration{scheduleConfiguration(fields)};
        case RuleType::network: return std::nullopt;
    }
    return std::nullopt;
}

std::string trimmingWhitespace(std::string_view text) {
    // White space here is the horizontal kind: every Unicode space and the tab, no line breaks.
    auto isBlank = [](char32_t scalar) {
        switch (scalar) {
            case U'\n': case U'\r': case U'\v': case U'\f': case 0x85: case 0x2028: case 0x2029: return false;
            default: return Unicode::isWhitespaceOrNewline(scalar);
        }
    };
    // `begin` at the text's size means nothing visible has been found yet, and `end` moves behind
    // each visible scalar. For "  a b " they finish at 2 and 5, which gives "a b" with its inner
    // space kept.
    std::size_t begin = text.size();
    std::size_t end = 0;
    for (std::size_t index = 0; index < text.size();) {
        // nextScalar moves `index` past the whole scalar, so its first byte is remembered here;
        // cutting at these positions never splits a multi-byte character.
        std::size_t start = index;
        char32_t scalar = Unicode::nextScalar(text, index);
        if (!isBlank(scalar)) {
            if (begin == text.size()) begin = start;
            end = index;
        }
    }
    // Empty or entirely blank text leaves `begin` at the size and `end` at 0.
    if (begin >= end) return {};
    return std::string(text.substr(begin, end - begin));
}

namespace {

// `f` only supplies the values shown now. The setters capture the shared_ptr instead, because they
// run after this function has returned, when a captured reference would no longer be valid.
Node typeSection(const std::shared_ptr<RuleEditorFields>& fields) {
    auto& f = *fields;
    switch (f.selectedType) {
        case RuleType::app:
            return ui::Group(
                {ui::TextField(localizedString("Bundle IDs (comma-separated)"), f.appBundleIDs,
                               [fields](const std::string& text) { fields->appBundleIDs = text; }),
                 ui::TextField(localizedString("App Names (comma-separated)"), f.appNames,
                               [fields](const std::string& text) { fields->appNames = text; })});
        // Only the switches can be edited here; the two thresholds keep the values the fields came
        // with and are saved along with them.
        case RuleType::activity:
            return ui::Group(
                {ui::Toggle(localizedString("Monitor Downloads"), f.activityConfig.monitorDownloads,
                            [fields](bool on) { fields->activityConfig.monitorDownloads = on; }),
                 ui::Toggle(localizedString("Monitor Time Machine"), f.activityConfig.monitorTimeMachine,
                            [fields](bool on) { fields->activityConfig.monitorTimeMachine = on; }),
                 ui::Toggle(localizedString("Monitor Disk I/O"), f.activityConfig.monitorDiskIO,
                            [fields](bool on) { fields->activityConfig.monitorDiskIO = on; })});
        case RuleType::schedule: {
            Node days = ui::HStack({}, 4);
            for (Weekday day : kAllWeekdays) {
                // `day` is captured by value so that each button changes its own day after the
                // loop has moved on.
                days.add(ui::Toggle(weekdayLabel(day), f.activeDays.contains(day), [fields, day](bool on) {
                             if (on) {
                                 fields->activeDays.insert(day);
                             } else {
                                 fields->activeDays.erase(day);
                             }
                         }).set("style", "button"));
            }
            return ui::Group(
                {ui::DatePicker(localizedString("Start Time"), f.scheduleStart.timeIntervalSinceReferenceDate,
                                "hourAndMinute",
                                [fields](double date) { fields->scheduleStart = Date(date); }),
                 ui::DatePicker(localizedString("End Time"), f.scheduleEnd.timeIntervalSinceReferenceDate,
                                "hourAndMinute", [fields](double date) { fields->scheduleEnd = Date(date); }),
                 std::move(days)});
        }
        // canSaveRule refuses this type whatever the device name holds, so the way forward for the
        // user is to pick another type.
        case RuleType::network:
            return ui::Group({ui::TextField(localizedString("Device Name"), f.networkDeviceName,
                                            [fields](const std::string& text) { fields->networkDeviceName = text; }),
                              ui::Text(localizedString(
                                           "This legacy network rule is disabled in the preview. Replace it with a "
                                           "supported rule."))
                                  .font("caption")
                                  .foreground("secondary")});
    }
    return ui::Group({});
}

}  // namespace

Node ruleEditorForm(const std::shared_ptr<RuleEditorFields>& fields, bool offersNetworkType) {
    std::vector<Node> options;
    for (RuleType type : kOfferedRuleTypes) options.push_back(ui::Option(title(type), std::string(toString(type))));
    // An edited network rule needs this entry, or the picker's selected value would match none of
    // its options.
    if (offersNetworkType) options.push_back(ui::Option(title(RuleType::network), std::string(toString(RuleType::network))));
    Node typePicker = ui::Picker(localizedString("Type"), std::string(toString(fields->selectedType)), std::move(options),
                                 [fields](const std::string& raw) {
                                     // An unknown raw value leaves the selected type as it was.
                                     if (auto type = fromString<RuleType>(raw)) fields->selectedType = *type;
                                 });
    return ui::Container(ui::NodeKind::form, {},
                         {ui::TextField(localizedString("Rule Name"), fields->name,
                                        [fields](const std::string& text) { fields->name = text; }),
                          std::move(typePicker), typeSection(fields)});
}

// `title` and `notice` are shown as passed in, while `confirmTitle` is a key that is localized
// here, so a caller must not translate it first.
Node ruleEditorSheet(std::string title, double width, Node form, const std::string& confirmTitle, bool canConfirm,
                     std::optional<std::string> notice, std::function<void()> cancel, std::function<void()> confirm) {
    Node buttons = ui::HStack({ui::Button(localizedString("Cancel"), std::move(cancel)).set("keyboardShortcut", "cancelAction"),
                               ui::Spacer(),
                               ui::Button(localizedString(confirmTitle), std::move(confirm))
                                   .set("keyboardShortcut", "defaultAction")
                                   .disabled(!canConfirm)});
    Node sheet = ui::VStack({ui::Text(std::move(title)).font("headline"), std::move(form)}, 16);
    // The notice is added before the buttons, so it sits between the form and the button row and
    // the buttons stay last.
    if (notice) sheet.add(ui::Text(std::move(*notice)).font("caption").foreground("orange").id("ruleEditor.notice"));
    sheet.add(std::move(buttons));
    // The sheet opens at its width and gives its fields the room of a window widened.
    sheet.set("padding", "standard").set("minWidth", ui::number(width)).set("maxWidth", "infinity");
    return sheet;
}

}  // namespace zolvat
