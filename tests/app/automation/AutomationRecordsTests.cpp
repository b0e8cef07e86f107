/*
 * Pins down the stored JSON form of automation rules and lid hooks, and the texts of the
 * enumerations they use. Values are encoded and compared with literal JSON, or hand-written JSON
 * is decoded and compared with values, so a change in key names, nesting or raw texts shows up
 * here before it makes saved files unreadable. Malformed input must end in a decoding error, in
 * some cases with an exact message. Stored texts and displayed titles are checked apart from each
 * other, because just the displayed ones may be translated.
 */
#include <gtest/gtest.h>

#include "app/automation/EnergyProfile.hpp"
#include "base/LocalizedStrings.hpp"
#include "core/records/AutomationRule.hpp"
#include "core/records/LidHook.hpp"

namespace zolvat {
namespace {

// Written in capitals because the encoder's output is compared with this text character by
// character.
const char* kRuleID = "8C1F6B1E-3A52-4C8B-9E0D-6F7A1B2C3D4E";

// Both arguments are inserted as they stand, without escaping, so the configuration must be a
// complete JSON value. This is also what lets the tests pass in broken ones.
std::string ruleJSON(const std::string& type, const std::string& configuration) {
    return std::string(R"({"id":")") + kRuleID + R"(","name":"Render","type":")" + type +
           R"(","isEnabled":true,"configuration":)" + configuration + "}";
}

TEST(AutomationRuleCodingTests, RoundTripsEveryConfigurationInTheStoredForm) {
    // The values sit at the edges on purpose: a negative threshold, and one of a million million,
    // which does not fit into 32 bits. Both must come back unchanged.
    std::vector<RuleConfiguration> configurations{
        {AppRuleConfig{{"com.example.render"}, {"Render"}}},
        {ActivityRuleConfig{true, false, true, -5, 1'000'000'000'000}},
        {ScheduleRuleConfig{22, 30, 6, 0, {Weekday::saturday, Weekday::sunday}}},
        {NetworkRuleConfig{"nas.local", true}},
    };
    for (const auto& configuration : configurations) {
        // The type stays at schedule for all four configurations, so a decoder that derived the
        // type from the configuration would fail here. The switch is off so that a default of true
        // would be noticed.
        AutomationRule rule{*UUID::fromString(kRuleID), "Render", RuleType::schedule, false, configuration};
        std::string json = encodeJSON(rule, {}, {.sortedKeys = true});
        auto decoded = decodeJSON<AutomationRule>(json);
        EXPECT_EQ(decoded.id, rule.id);
        EXPECT_EQ(decoded.name, "Render");
        EXPECT_EQ(decoded.type, RuleType::schedule);
        EXPECT_FALSE(decoded.isEnabled);
        EXPECT_EQ(decoded.configuration, configuration) << json;
    }
}

TEST(AutomationRuleCodingTests, WritesTheDocumentedShape) {
    AutomationRule rule{*UUID::fromString(kRuleID), "Night", RuleType::schedule, true,
                        {ScheduleRuleConfig{22, 0, 6, 15, {Weekday::saturday, Weekday::monday}}}};
    // Sorted keys make the output predictable enough to compare as text. The days come out in
    // ascending raw value, Monday 2 before Saturday 7, although they were given the other way
    // round.
    EXPECT_EQ(encodeJSON(rule, {}, {.sortedKeys = true}),
              std::string(R"({"configuration":{"schedule":{"_0":{"activeDays":[2,7],"endHour":6,"endMinute":15,)"
                          R"("startHour":22,"startMinute":0}}},"id":")") +
                  kRuleID + R"(","isEnabled":true,"name":"Night","type":"Schedule-Based"})");
}

TEST(AutomationRuleCodingTests, ReadsDaysInAnyOrder) {
    auto rule = decodeJSON<AutomationRule>(ruleJSON(
        "Schedule-Based",
        R"({"schedule":{"_0":{"startHour":1,"startMinute":2,"endHour":3,"endMinute":4,"activeDays":[7,1,4]}}})"));
    auto& schedule = std::get<ScheduleRuleConfig>(rule.configuration.value);
    // The numbers 7, 1 and 4 are Saturday, Sunday and Wednesday. They land in a set, so their
    // order in the file is lost, and a later save writes them sorted.
    EXPECT_EQ(schedule.activeDays, (std::set<Weekday>{Weekday::sunday, Weekday::wednesday, Weekday::saturday}));

    auto empty = decodeJSON<AutomationRule>(ruleJSON(
        "Schedule-Based",
        R"({"schedule":{"_0":{"startHour":1,"startMinute":2,"endHour":3,"endMinute":4,"activeDays":[]}}})"));
    // A schedule without days is valid stored data and has to load, not fail.
    EXPECT_TRUE(std::get<ScheduleRuleConfig>(empty.configuration.value).activeDays.empty());
}

TEST(AutomationRuleCodingTests, AKnownCaseBesideAnUnknownKeyDecodesAndTypeMayDisagree) {
    auto rule = decodeJSON<AutomationRule>(ruleJSON(
        "App-Based", R"({"extra":1,"network":{"_0":{"deviceName":"nas","useBonjourDiscovery":false}}})"));
    // The stored type is taken as it is, even though the configuration beside it is a network one.
    // Code that uses a rule must not assume that the two agree.
    EXPECT_EQ(rule.type, RuleType::app);
    EXPECT_EQ(std::get<NetworkRuleConfig>(rule.configuration.value).deviceName, "nas");
}

TEST(AutomationRuleCodingTests, RefusesMalformedRules) {
    // A valid configuration, used where the fault lies elsewhere in the rule, so that a case fails
    // for the reason it names.
    const std::string app = R"({"app":{"_0":{"bundleIdentifiers":[],"appNames":[]}}})";
    struct Case {
        std::string json;
        // Without a text, a decoding error with any message will do.
        std::optional<std::string> description;
    };
    // Two known configuration keys and none at all give the same message, since exactly one known
    // key is required. Weekdays run from 1 to 7, so 0 and 8 probe both ends, and the last case
    // leaves out the switch.
    std::vector<Case> cases{
        {ruleJSON("App-Based", R"({"app":{"_0":{"bundleIdentifiers":[],"appNames":[]}},)"
                               R"("schedule":{"_0":{}}})"),
         "Invalid number of keys found, expected one."},
        {ruleJSON("App-Based", R"({"other":{}})"), "Invalid number of keys found, expected one."},
        {ruleJSON("App-based", app), "Cannot initialize RuleType from invalid String value App-based"},
        {ruleJSON("Schedule-Based",
                  R"({"schedule":{"_0":{"startHour":1,"startMinute":2,"endHour":3,"endMinute":4,"activeDays":[0]}}})"),
         "Cannot initialize Weekday from invalid Int value 0"},
        {ruleJSON("Schedule-Based",
                  R"({"schedule":{"_0":{"startHour":1,"startMinute":2,"endHour":3,"endMinute":4,"activeDays":[8]}}})"),
         "Cannot initialize Weekday from invalid Int value 8"},
        {ruleJSON("App-Based", R"({"app":{"_0":{"bundleIdentifiers":[]}}})"), std::nullopt},  // missing key
        {std::string(R"({"id":")") + kRuleID + R"(","name":"x","type":"App-Based","configuration":)" + app + "}",
         std::nullopt},
    };
    for (const auto& testCase : cases) {
        try {
            // Each rule is decoded inside an array, so one malformed rule makes the whole list
            // fail and is not skipped.
            decodeJSON<std::vector<AutomationRule>>("[" + testCase.json + "]");
            // Reached just when nothing was thrown. An exception of another type is not caught
            // here and fails the test as well.
            ADD_FAILURE() << "decoded: " << testCase.json;
        } catch (const DecodingError& error) {
            if (testCase.description) {
                EXPECT_EQ(error.debugDescription(), *testCase.description);
            }
        }
    }
}

TEST(LidHookCodingTests, RoundTripsBothActionsAndRefusesUnknownEvents) {
    const char* id = "11111111-2222-3333-4444-555555555555";
    LidHook shortcut{*UUID::fromString(id), "Lock", LidEvent::lidClose, {HookAction::Shortcut{"Lock Screen"}}, true};
    EXPECT_EQ(encodeJSON(shortcut, {}, {.sortedKeys = true}),
              std::string(R"({"action":{"shortcut":{"_0":"Lock Screen"}},"event":"Lid Close","id":")") + id +
                  R"(","isEnabled":true,"name":"Lock"})");

    // The JSON escapes the inner quotes, so the decoded command is echo "hi" with plain quotes.
    auto script = decodeJSON<LidHook>(std::string(R"({"id":")") + id +
                                      R"(","name":"s","event":"Lid Open","action":{"shellScript":{"_0":"echo \"hi\""}},)"
                                      R"("isEnabled":false})");
    EXPECT_EQ(script.event, LidEvent::lidOpen);
    EXPECT_EQ(script.action, (HookAction{HookAction::ShellScript{"echo \"hi\""}}));
    EXPECT_FALSE(script.isEnabled);

    // This is the enumerator's name in the code, while the stored text is "Lid Open". The two must
    // not be mixed up.
    EXPECT_THROW(decodeJSON<LidHook>(std::string(R"({"id":")") + id +
                                     R"(","name":"s","event":"lidOpen","action":{"shortcut":{"_0":"x"}},"isEnabled":true})"),
                 DecodingError);
}

TEST(AutomationEnumerationTests, RawTextsMatchExactly) {
    EXPECT_EQ(fromString<RuleType>("Network-Based"), RuleType::network);
    // The title differs from the stored text by a single letter's case. Using the title as a key
    // would therefore fail to decode, as the fully lower-case text does on the next line.
    EXPECT_EQ(title(RuleType::network), "Network-based");
    EXPECT_EQ(fromString<RuleType>("network-based"), std::nullopt);
    EXPECT_EQ(weekdayFromRawValue(1), Weekday::sunday);
    EXPECT_EQ(weekdayFromRawValue(0), std::nullopt);
    EXPECT_EQ(fromString<LidEvent>("Lid Open"), LidEvent::lidOpen);
    EXPECT_EQ(fromString<EnergyProfile>("sustain"), EnergyProfile::sustain);
    EXPECT_EQ(fromString<EnergyProfile>("Sustain"), std::nullopt);
    EXPECT_EQ(fromString<EnergyProfile>("economy"), std::nullopt);
    EXPECT_EQ(caption(EnergyProfile::quiet), "20% battery floor \u00B7 reduced monitoring");
    EXPECT_EQ(encodeJSON(EnergyProfile::performance), "\"performance\"");
}

TEST(AutomationEnumerationTests, TitlesAndCaptionsAreLocalized) {
    // The English text itself is the key, so changing a title or caption in the code detaches its
    // translation until the key here is changed too.
    registerLocalizedStrings({{"App-based", "App-basiert"},
                              {"Quiet", "Leise"},
                              {"15% battery floor \u00B7 recommended", "15 % Akku-Untergrenze \u00B7 empfohlen"}});
    EXPECT_EQ(title(RuleType::app), "App-basiert");
    EXPECT_EQ(title(EnergyProfile::quiet), "Leise");
    EXPECT_EQ(caption(EnergyProfile::balanced), "15 % Akku-Untergrenze \u00B7 empfohlen");
    // The table is shared by the whole process, so it is emptied again. Otherwise tests that run
    // later would see the German texts.
    registerLocalizedStrings({});
}

}  // namespace
}  // namespace zolvat
