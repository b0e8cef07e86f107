#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/Coding.hpp"
#include "base/EnumText.hpp"
#include "base/UUID.hpp"

namespace zolvat {

// The kind of rule as chosen in the editor; a label only, never consulted by evaluation.
enum class RuleType { app, activity, schedule, network };
inline constexpr std::array<RuleType, 4> kAllRuleTypes{RuleType::app, RuleType::activity, RuleType::schedule,
                                                       RuleType::network};
// The stored raw text: "App-Based", "Activity-Based", ...
ZOLVAT_DECLARE_ENUM_TEXT(RuleType)
// The shown text: "App-based", ...
std::string title(RuleType type);

// Weekdays numbered as the Gregorian calendar's weekday component (Sunday 1 ... Saturday 7).
enum class Weekday { sunday = 1, monday, tuesday, wednesday, thursday, friday, saturday };
inline constexpr std::array<Weekday, 7> kAllWeekdays{Weekday::sunday,   Weekday::monday, Weekday::tuesday,
                                                     Weekday::wednesday, Weekday::thursday, Weekday::friday,
                                                     Weekday::saturday};
std::optional<Weekday> weekdayFromRawValue(std::int64_t rawValue);

struct AppRuleConfig {
    std::vector<std::string> bundleIdentifiers;
    std::vector<std::string> appNames;  // for display and editing only, never matched
    bool operator==(const AppRuleConfig&) const = default;
};

struct ActivityRuleConfig {
    bool monitorDownloads = false;
    bool monitorTimeMachine = false;
    bool monitorDiskIO = false;
    std::int64_t networkThresholdBytesPerSec = 0;
    std::int64_t diskIOThresholdBytesPerSec = 0;
    bool operator==(const ActivityRuleConfig&) const = default;
};

// A daily window from the start minute up to (not including) the end minute; an end before the
// start runs past midnight.
struct ScheduleRuleConfig {
    int startHour = 0;
    int startMinute = 0;
    int endHour = 0;
    int endMinute = 0;
    std::set<Weekday> activeDays;
    bool operator==(const ScheduleRuleConfig&) const = default;
};

struct NetworkRuleConfig {
    std::string deviceName;
    bool useBonjourDiscovery = false;
    bool operator==(const NetworkRuleConfig&) const = default;
};

// What a rule watches; its case alone decides how the rule is evaluated.
struct RuleConfiguration {
    std::variant<AppRuleConfig, ActivityRuleConfig, ScheduleRuleConfig, NetworkRuleConfig> value;
    bool operator==(const RuleConfiguration&) const = default;
};

// A user's automation rule. Deliberately without equality: lists of rules are observed as
// changed on every write.
struct AutomationRule {
    UUID id;
    std::string name;
    RuleType type = RuleType::app;
    bool isEnabled = true;
    RuleConfiguration configuration;
};

ZOLVAT_DECLARE_CODING(RuleType)
ZOLVAT_DECLARE_CODING(Weekday)
ZOLVAT_DECLARE_CODING(AppRuleConfig)
ZOLVAT_DECLARE_CODING(ActivityRuleConfig)
ZOLVAT_DECLARE_CODING(ScheduleRuleConfig)
ZOLVAT_DECLARE_CODING(NetworkRuleConfig)
ZOLVAT_DECLARE_CODING(RuleConfiguration)
ZOLVAT_DECLARE_CODING(AutomationRule)

}  // namespace zolvat
