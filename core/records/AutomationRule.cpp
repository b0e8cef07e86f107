/*
 * Turns automation rules and their parts into JSON and back, and gives rule types their localized
 * titles. Plain records go through field tables, while weekdays, schedules and the configuration
 * variant have hand-written coding. A rule's configuration is written as an object named after its
 * case, and the decoder reads that name first to choose the payload type. The case names, the raw
 * texts of RuleType and the title keys are three separate sets of strings.
 */
#include "core/records/AutomationRule.hpp"

#include "base/LocalizedStrings.hpp"
#include "base/RecordCoding.hpp"

namespace zolvat {

namespace {
// The coded texts of RuleType, in enumerator order. They differ in capitals from the keys used by
// title, "App-Based" against "App-based", so neither can stand in for the other.
constexpr std::array<std::string_view, 4> kRuleTypeNames{"App-Based", "Activity-Based", "Schedule-Based",
                                                         "Network-Based"};
}

ZOLVAT_DEFINE_ENUM_TEXT(RuleType, kRuleTypeNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(RuleType)

std::string title(RuleType type) {
    switch (type) {
        case RuleType::app: return localizedString("App-based");
        case RuleType::activity: return localizedString("Activity-based");
        case RuleType::schedule: return localizedString("Schedule-based");
        case RuleType::network: return localizedString("Network-based");
    }
    // Reached only by a value outside the enumerators, such as one made by a cast; it gets the app
    // title.
    return localizedString("App-based");
}

std::optional<Weekday> weekdayFromRawValue(std::int64_t rawValue) {
    // Checked on the full 64-bit value before the cast, so 0, 8 or a very large number gives
    // nullopt and never becomes a Weekday.
    if (rawValue < 1 || rawValue > 7) return std::nullopt;
    return static_cast<Weekday>(rawValue);
}

void Coding<Weekday>::encode(Encoder& encoder, const Weekday& value) { encoder.encode(static_cast<int>(value)); }
Weekday Coding<Weekday>::decode(const Decoder& decoder) {
    std::int64_t raw = decoder.decodeInt64();
    auto day = weekdayFromRawValue(raw);
    // The dereference below relies on dataCorrupted not returning, since day is empty here.
    if (!day) decoder.dataCorrupted("Cannot initialize Weekday from invalid Int value " + std::to_string(raw));
    return *day;
}

namespace {

// The active days are a set: written in ascending order, read in any order.
struct ActiveDays {
    std::set<Weekday> days;
};

}  // namespace

// The unnamed namespace is closed above because a specialization belongs in the namespace of its
// template. It must also stand before the schedule coding below, which is the first to use it.
template <>
struct Coding<ActiveDays> {
    static void encode(Encoder& encoder, const ActiveDays& value) {
        // A set iterates in ascending order, so equal sets give equal arrays: days 5 and 2 are
        // written as [2, 5].
        Coding<std::vector<Weekday>>::encode(encoder, std::vector<Weekday>(value.days.begin(), value.days.end()));
    }
    static ActiveDays decode(const Decoder& decoder) {
        auto days = Coding<std::vector<Weekday>>::decode(decoder);
        // Repeated days collapse in the set, so [5, 2, 5] reads as days 2 and 5. An invalid day
        // number has already failed in the Weekday decoder.
        return ActiveDays{std::set<Weekday>(days.begin(), days.end())};
    }
};

namespace {

const auto kAppRuleFields = recordFields<AppRuleConfig>(field("bundleIdentifiers", &AppRuleConfig::bundleIdentifiers),
                                                        field("appNames", &AppRuleConfig::appNames));

const auto kActivityRuleFields = recordFields<ActivityRuleConfig>(
    field("monitorDownloads", &ActivityRuleConfig::monitorDownloads),
    field("monitorTimeMachine", &ActivityRuleConfig::monitorTimeMachine),
    field("monitorDiskIO", &ActivityRuleConfig::monitorDiskIO),
    field("networkThresholdBytesPerSec", &ActivityRuleConfig::networkThresholdBytesPerSec),
    field("diskIOThresholdBytesPerSec", &ActivityRuleConfig::diskIOThresholdBytesPerSec));

const auto kNetworkRuleFields =
    recordFields<NetworkRuleConfig>(field("deviceName", &NetworkRuleConfig::deviceName),
                                    field("useBonjourDiscovery", &NetworkRuleConfig::useBonjourDiscovery));

const auto kRuleFields = recordFields<AutomationRule>(
    field("id", &AutomationRule::id), field("name", &AutomationRule::name), field("type", &AutomationRule::type),
    field("isEnabled", &AutomationRule::isEnabled), field("configuration", &AutomationRule::configuration));

// An enumeration case's payload sits under "_0" of an object named after the case.
template <class Payload>
void encodeCase(Encoder& encoder, std::string_view caseName, const Payload& payload) {
    JSONObject wrapper;
    // The payload is encoded with the outer encoder's options, so settings such as the date
    // strategy hold inside it too.
    wrapper.set("_0", encodeToJSONValue(payload, encoder.options()));
    encoder.setMember(caseName, JSONValue(std::move(wrapper)));
}

}  // namespace

void Coding<AppRuleConfig>::encode(Encoder& encoder, const AppRuleConfig& value) { kAppRuleFields.encode(encoder, value); }
AppRuleConfig Coding<AppRuleConfig>::decode(const Decoder& decoder) { return kAppRuleFields.decode(decoder); }

void Coding<ActivityRuleConfig>::encode(Encoder& encoder, const ActivityRuleConfig& value) {
    kActivityRuleFields.encode(encoder, value);
}
ActivityRuleConfig Coding<ActivityRuleConfig>::decode(const Decoder& decoder) {
    return kActivityRuleFields.decode(decoder);
}

// Written by hand rather than through a field table because activeDays has to pass through
// ActiveDays to get its fixed order. The keys here and in decode must stay in step.
void Coding<ScheduleRuleConfig>::encode(Encoder& encoder, const ScheduleRuleConfig& value) {
    encoder.encode("startHour", value.startHour);
    encoder.encode("startMinute", value.startMinute);
    encoder.encode("endHour", value.endHour);
    encoder.encode("endMinute", value.endMinute);
    encoder.encode("activeDays", ActiveDays{value.activeDays});
}
ScheduleRuleConfig Coding<ScheduleRuleConfig>::decode(const Decoder& decoder) {
    ScheduleRuleConfig config;
    config.startHour = decoder.decode<int>("startHour");
    config.startMinute = decoder.decode<int>("startMinute");
    config.endHour = decoder.decode<int>("endHour");
    config.endMinute = decoder.decode<int>("endMinute");
    // Read through the wrapper and then unwrapped, so the config itself holds a plain set.
    config.activeDays = decoder.decode<ActiveDays>("activeDays").days;
    return config;
}

void Coding<NetworkRuleConfig>::encode(Encoder& encoder, const NetworkRuleConfig& value) {
    kNetworkRuleFields.encode(encoder, value);
}
NetworkRuleConfig Coding<NetworkRuleConfig>::decode(const Decoder& decoder) { return kNetworkRuleFields.decode(decoder); }

void Coding<RuleConfiguration>::encode(Encoder& encoder, const RuleConfiguration& value) {
    encoder.object();
    std::visit(
        [&](const auto& payload) {
            using Payload = std::decay_t<decltype(payload)>;
            // One branch is compiled in for each payload type. A new alternative in the variant
            // would match none of them and still compile, leaving its case unwritten, so it needs
            // a line here as well as a name and a branch in decode.
            if constexpr (std::is_same_v<Payload, AppRuleConfig>) encodeCase(encoder, "app", payload);
            if constexpr (std::is_same_v<Payload, ActivityRuleConfig>) encodeCase(encoder, "activity", payload);
            if constexpr (std::is_same_v<Payload, ScheduleRuleConfig>) encodeCase(encoder, "schedule", payload);
            if constexpr (std::is_same_v<Payload, NetworkRuleConfig>) encodeCase(encoder, "network", payload);
        },
        value.value);
}

RuleConfiguration Coding<RuleConfiguration>::decode(const Decoder& decoder) {
    // The key is expected to be one of the listed names and present in the object; the dereference
    // of find and the final return both depend on it.
    std::string key = decodeCaseKey(decoder, {"app", "activity", "schedule", "network"});
    // The case name is added to the coding path, so an error inside the payload points to the case
    // it came from.
    Decoder payload(*decoder.object().find(key), decoder.options(), decoder.pathAppending(CodingKey::key(key)));
    if (key == "app") return {payload.decode<AppRuleConfig>("_0")};
    if (key == "activity") return {payload.decode<ActivityRuleConfig>("_0")};
    if (key == "schedule") return {payload.decode<ScheduleRuleConfig>("_0")};
    // Network is what remains after the three tests. A name added to the list above needs its own
    // test before this line, or its payload would be read as a network configuration.
    return {payload.decode<NetworkRuleConfig>("_0")};
}

void Coding<AutomationRule>::encode(Encoder& encoder, const AutomationRule& value) { kRuleFields.encode(encoder, value); }
AutomationRule Coding<AutomationRule>::decode(const Decoder& decoder) { return kRuleFields.decode(decoder); }

}  // namespace zolvat
