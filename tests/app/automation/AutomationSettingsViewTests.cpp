/*
 * Exercises the automation settings screen and its add and edit sheets without a window: a test
 * builds the view's node tree, finds a control by text or identifier, and presses it or types into
 * it. A tree is a snapshot, so it is built again after each action to see the effect, or kept on
 * purpose to play a dialog that has gone stale. Results are checked in the shared app state, in
 * the number of writes to its rules, and in a second state loaded from the same files. Other tests
 * drive the sheets directly to reach cases where two of them are open on one rule, or where a
 * button would be disabled.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "app/AppState.hpp"
#include "app/automation/AutomationSettingsView.hpp"
#include "app/automation/RuleConditionEvaluators.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "ui/Query.hpp"

namespace zolvat {
namespace {

namespace fs = std::filesystem;

// Each call draws a new random id, so a test that wants to find the row of its rule later must
// keep the returned value.
AutomationRule makeRule(std::string name, RuleConfiguration configuration, RuleType type, bool enabled = true) {
    return AutomationRule{UUID::random(), std::move(name), type, enabled, std::move(configuration)};
}

// The list of bundles is filled by default because an application rule that names no application
// cannot be saved from a sheet.
AutomationRule appRule(std::string name, std::vector<std::string> bundles = {"a", "b"}) {
    return makeRule(std::move(name), RuleConfiguration{AppRuleConfig{std::move(bundles), {}}}, RuleType::app);
}

class AutomationSettingsViewTests : public ::testing::Test {
protected:
    testing::TemporaryDirectory folder;
    ManualClock clock{Date(800000000)};
    UserDefaults defaults{folder.path() / "defaults.json"};
    fs::path preferences = folder.path() / "Preferences";
    // Held by pointer so that a test can load the state again from changed files. The view below
    // and the write counter belong to the first state, so such a test builds its own view.
    std::unique_ptr<AppState> state = std::make_unique<AppState>(clock, defaults, preferences);
    AutomationSettingsView view{*state};
    int writes = 0;

    void SetUp() override {
        // Counts assignments to the list and not changed rules, which is how a test can tell one
        // combined write from several.
        state->rules.observe([this](const auto&, const auto&) { ++writes; });
    }

    // Setting the list counts as a write too, so the counter goes back to zero and covers just
    // what the test does next.
    void seed(std::vector<AutomationRule> rules) {
        state->rules = std::move(rules);
        writes = 0;
    }

    // Loads a second state from the same files, so it shows what reached the disk. The list is
    // returned by value because that state is gone when the call ends.
    std::vector<AutomationRule> reloadedRules() { return AppState(clock, defaults, preferences).rules.value(); }

    // Returns a reference into the given tree, so the tree must live as long as the result is
    // used.
    const ui::Node& sheet(const ui::Node& root, const char* identifier) { return ui::node(root, identifier); }
};

TEST_F(AutomationSettingsViewTests, EmptyListOffersTwoWaysToAFreshAddSheet) {
    ui::Node root = view.body();
    EXPECT_EQ(root.property("navigationTitle"), "Automation");
    EXPECT_TRUE(ui::showsText(ui::node(root, "automation.empty"), "No Automation Rules"));
    EXPECT_EQ(ui::findByIdentifier(root, "automation.addRule"), nullptr);

    ui::press(*ui::findByText(root, "Create a Rule\u2026"));
    // The earlier tree still shows the screen without the sheet, so a new one is needed after the
    // press.
    ui::Node opened = view.body();
    const ui::Node& addSheet = sheet(opened, "automation.addRule");
    ui::enterText(*ui::findByText(addSheet, "Rule Name"), "Typed");
    ui::press(*ui::findByText(addSheet, "Cancel"));
    EXPECT_FALSE(view.showingAddRule());
    EXPECT_TRUE(state->rules.value().empty());

    ui::press(*ui::findByText(view.body(), "Add Rule..."));
    // The name typed before Cancel must not come back: opening the sheet again starts with empty
    // fields.
    EXPECT_EQ(ui::findByText(sheet(view.body(), "automation.addRule"), "Rule Name")->value, "");
}

TEST_F(AutomationSettingsViewTests, AddingKeepsTheNameAndBlankEntriesAndAppendsAnEnabledRule) {
    seed({appRule("First")});
    ui::press(*ui::findByText(view.body(), "Add Rule..."));
    // Returns a copy of the sheet's node, because a lambda without a stated return type drops the
    // reference. The tree built inside the call would otherwise be gone when the caller looks at
    // it.
    auto addSheet = [&] { return sheet(view.body(), "automation.addRule"); };
    auto addButton = [&] { return *ui::findByText(addSheet(), "Add"); };

    // Spaces, tabs and line breaks alone do not count as a name.
    for (const char* blank : {"", "   ", " \n\t "}) {
        ui::enterText(*ui::findByText(addSheet(), "Rule Name"), blank);
        EXPECT_FALSE(addButton().enabled) << "name: '" << blank << "'";
    }
    ui::enterText(*ui::findByText(addSheet(), "Rule Name"), " Backup ");
    // On adding, the text is split at the commas, empty pieces are dropped and the rest is
    // trimmed, in that order. The piece with a single space therefore survives as an empty entry,
    // while the pieces after the last comma disappear.
    ui::enterText(*ui::findByText(addSheet(), "Bundle IDs (comma-separated)"), "com.a, ,com.b,,");
    ui::enterText(*ui::findByText(addSheet(), "App Names (comma-separated)"), " ");
    ASSERT_TRUE(addButton().enabled);
    ui::press(addButton());

    EXPECT_FALSE(view.showingAddRule());
    EXPECT_EQ(writes, 1);
    auto rules = reloadedRules();
    ASSERT_EQ(rules.size(), 2u);
    // The check for a blank name ignores spaces, but the saved name keeps them. The edit sheet
    // trims instead.
    EXPECT_EQ(rules[1].name, " Backup ");
    EXPECT_TRUE(rules[1].isEnabled);
    const auto& config = std::get<AppRuleConfig>(rules[1].configuration.value);
    EXPECT_EQ(config.bundleIdentifiers, (std::vector<std::string>{"com.a", "", "com.b"}));
    // A single space is one piece that is not empty before trimming, so it leaves one empty entry
    // and not an empty list.
    EXPECT_EQ(config.appNames, (std::vector<std::string>{""}));
}

TEST_F(AutomationSettingsViewTests, AddSheetDefaultsForActivityAndScheduleRules) {
    // Used without the screen, so the fields can be set directly. The same editor adds twice, and
    // the second rule reuses the name because adding does not clear it.
    AddRuleView editor(*state, {});
    editor.fields().name = "Nightly";
    editor.fields().selectedType = RuleType::activity;
    editor.addRule();
    editor.fields().selectedType = RuleType::schedule;
    // Clearing the days does not stop the rule from being added. It is saved with an empty set.
    editor.fields().activeDays.clear();
    editor.addRule();

    const auto& rules = state->rules.value();
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(std::get<ActivityRuleConfig>(rules[0].configuration.value),
              (ActivityRuleConfig{true, true, true, 1'000'000, 5'000'000}));
    // Untouched pickers give a window that holds: 09:00 to 17:00, as the edit sheet's defaults.
    const auto& schedule = std::get<ScheduleRuleConfig>(rules[1].configuration.value);
    EXPECT_EQ(schedule, (ScheduleRuleConfig{9, 0, 17, 0, {}}));
}

// An application rule that names no application could never act: Add and Save wait for one.
TEST_F(AutomationSettingsViewTests, AnApplicationRuleIsSavedOnlyOnceItNamesAnApplication) {
    struct Case {
        const char* bundleIDs;
        const char* names;
        bool savable;
    };
    // An entry counts once something is left after trimming, in either of the two fields. " ,x"
    // passes because of the x, while " , ,\n" with "," holds nothing but separators and spaces.
    const Case cases[] = {
        {"", "", false}, {" , ,\n", ",", false}, {"com.example.a", "", true}, {"", "Mail", true}, {" ,x", "", true},
    };
    // The add sheet and the edit sheet are both left open, so the loop can run the same inputs
    // through each of them.
    seed({appRule("Work", {"a"})});
    ui::press(*ui::findByText(view.body(), "Add Rule..."));
    ui::press(*ui::findNode(ui::node(view.body(), state->rules.value()[0].id.uuidString()),
                            [](const ui::Node& node) { return node.accessibilityLabel == "Edit rule"; }));
    for (const auto& opened : {std::pair{"automation.addRule", "Add"}, std::pair{"automation.editRule", "Save"}}) {
        const char* identifier = opened.first;
        const char* confirm = opened.second;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(identifier) + ": '" + c.bundleIDs + "' / '" + c.names + "'");
            auto shown = [&] { return sheet(view.body(), identifier); };
            // The name is filled in first, so that the button depends on the application fields
            // alone.
            ui::enterText(*ui::findByText(shown(), "Rule Name"), "Work");
            ui::enterText(*ui::findByText(shown(), "Bundle IDs (comma-separated)"), c.bundleIDs);
            ui::enterText(*ui::findByText(shown(), "App Names (comma-separated)"), c.names);
            EXPECT_EQ(ui::findByText(shown(), confirm)->enabled, c.savable);
        }
    }
}

// A schedule rule's row says the days it holds, Sunday first, or that it holds none.
TEST_F(AutomationSettingsViewTests, AScheduleRulesRowSaysItsDays) {
    auto schedule = [](std::set<Weekday> days) {
        return makeRule("Nights", RuleConfiguration{ScheduleRuleConfig{22, 0, 6, 0, std::move(days)}}, RuleType::schedule);
    };
    // The days are given out of order to show that the row sorts them by weekday number: Sunday is
    // 1 and Saturday 7, so Sunday leads even beside Saturday.
    const std::pair<AutomationRule, const char*> cases[] = {
        {schedule({Weekday::friday, Weekday::monday}), "Schedule-based \u00B7 Mon, Fri"},
        {schedule({Weekday::saturday, Weekday::sunday}), "Schedule-based \u00B7 Sun, Sat"},
        {schedule({}), "Schedule-based \u00B7 No days"},
        {appRule("Work"), "App-based"},
    };
    for (const auto& [rule, caption] : cases) {
        seed({rule});
        EXPECT_TRUE(ui::showsText(ui::node(view.body(), rule.id.uuidString()), caption)) << caption;
    }
}

TEST_F(AutomationSettingsViewTests, EditingTrimsTheNameDropsBlankEntriesAndKeepsIdentityAndPlace) {
    AutomationRule rule = appRule(" Work ", {"a", "b"});
    // Switched off so that a save that turned the rule on, as adding does, would be noticed.
    rule.isEnabled = false;
    // The second rule makes the position visible: a save that removed the rule and appended it
    // again would put it last.
    seed({rule, appRule("Other")});
    ui::press(*ui::findNode(ui::node(view.body(), rule.id.uuidString()),
                            [](const ui::Node& node) { return node.accessibilityLabel == "Edit rule"; }));
    ASSERT_TRUE(view.editingRule());
    auto editSheet = [&] { return sheet(view.body(), "automation.editRule"); };
    EXPECT_EQ(ui::findByText(editSheet(), "Bundle IDs (comma-separated)")->value, "a, b");

    ui::enterText(*ui::findByText(editSheet(), "Rule Name"), "  Renamed\n");
    // The title shows the stored name and not the one being typed. The two spaces are the one
    // after the colon and the one the name begins with.
    EXPECT_TRUE(ui::showsText(editSheet(), "Edit Rule:  Work "));
    // On saving an edit, the pieces are trimmed first and the empty ones dropped afterwards, so
    // nothing remains of the piece made of spaces and a line break.
    ui::enterText(*ui::findByText(editSheet(), "Bundle IDs (comma-separated)"), "x, \n ,y,");
    ui::press(*ui::findByText(editSheet(), "Save"));

    EXPECT_FALSE(view.editingRule());
    auto rules = reloadedRules();
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(rules[0].id, rule.id);
    EXPECT_FALSE(rules[0].isEnabled);
    EXPECT_EQ(rules[0].name, "Renamed");
    EXPECT_EQ(std::get<AppRuleConfig>(rules[0].configuration.value).bundleIdentifiers,
              (std::vector<std::string>{"x", "y"}));
}

// Two edit sheets of one rule: once the first has saved, the second says the rule changed and
// will not save over it, where it would put back the name and conditions the first wrote. A change
// of the switch alone is no such change: the sheet keeps the switch as it is now.
TEST_F(AutomationSettingsViewTests, AnEditSheetWhoseRuleChangedSinceItOpenedSaysSoAndDoesNotSaveOverIt) {
    const AutomationRule rule = appRule("Work", {"a"});
    seed({rule});
    // All three sheets start from the same copy of the rule, which is what each of them later
    // compares with the stored one.
    EditRuleView first(*state, rule, {});
    EditRuleView second(*state, rule, {});
    EditRuleView switched(*state, rule, {});
    // Changes the switch and nothing else. The first sheet can still save after this, for the same
    // reason that the third shows no notice.
    state->rules.modify([](std::vector<AutomationRule>& rules) { rules[0].isEnabled = false; });
    EXPECT_FALSE(switched.changedSinceOpened()) << "the switch alone is not the sheet's to keep";
    EXPECT_EQ(ui::findByIdentifier(switched.body(), "ruleEditor.notice"), nullptr);

    first.fields().name = "Renamed";
    first.saveChanges();
    // Touches another field than the first sheet did. Saving would still replace the whole rule
    // and bring back the old name, so the conflict is judged by rule and not by field.
    second.fields().appBundleIDs = "b";
    ui::Node shown = second.body();
    EXPECT_FALSE(ui::findByText(shown, "Save")->enabled);
    EXPECT_TRUE(ui::showsText(ui::node(shown, "ruleEditor.notice"),
                              "This rule was changed elsewhere since this sheet opened. Cancel, then edit it again."));
    // Calls the method directly, past the disabled button, so the refusal has to sit in the save
    // itself as well.
    second.saveChanges();
    const auto& rules = state->rules.value();
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0].name, "Renamed");
    EXPECT_EQ(std::get<AppRuleConfig>(rules[0].configuration.value).bundleIdentifiers, std::vector<std::string>{"a"});
}

TEST_F(AutomationSettingsViewTests, ParsesCommaSeparatedLists) {
    struct Case {
        const char* text;
        std::vector<std::string> expected;
    };
    // Order and repeated entries are kept, so "b,a,b" gives three. Tabs and line breaks around an
    // entry are trimmed like spaces.
    for (const Case& c : std::vector<Case>{{"a, ,b", {"a", "b"}},
                                           {",,,", {}},
                                           {" ", {}},
                                           {"b,a,b", {"b", "a", "b"}},
                                           {" x\t,\ny ", {"x", "y"}}}) {
        EXPECT_EQ(EditRuleView::parseCommaSeparatedList(c.text), c.expected) << c.text;
    }
}

TEST_F(AutomationSettingsViewTests, ANetworkRuleCanOnlyLeaveItsType) {
    AutomationRule network =
        makeRule("Office", RuleConfiguration{NetworkRuleConfig{"Printer", false}}, RuleType::network);
    seed({network});
    ui::Node root = view.body();
    const ui::Node& row = ui::node(root, network.id.uuidString());
    // The switch in the row is disabled, so a network rule cannot be turned on or off here.
    // Editing and deleting stay possible.
    EXPECT_FALSE(ui::findByText(row, "Office")->enabled);
    EXPECT_EQ(ui::visibleTexts(row), (std::vector<std::string>{"Office", "Network-based", "Delete Rule\u2026"}));
    ui::press(*ui::findNode(row, [](const ui::Node& node) { return node.accessibilityLabel == "Edit rule"; }));

    auto editSheet = [&] { return sheet(view.body(), "automation.editRule"); };
    // The tree is kept in a variable because the picker found in it is a pointer into that tree.
    ui::Node opened = editSheet();
    const ui::Node* typePicker = ui::findByText(opened, "Type");
    EXPECT_EQ(typePicker->value, "Network-Based");
    // The network type is among the choices just while it is the selected one. Once another type
    // is chosen, three are left and there is no way back within the sheet.
    EXPECT_EQ(typePicker->children.size(), 4u);
    EXPECT_EQ(ui::findByText(editSheet(), "Device Name")->value, "Printer");
    EXPECT_FALSE(ui::findByText(editSheet(), "Save")->enabled);

    ui::choose(*ui::findByText(editSheet(), "Type"), "Activity-Based");
    EXPECT_EQ(ui::findByText(editSheet(), "Type")->children.size(), 3u);
    ui::press(*ui::findByText(editSheet(), "Save"));
    const AutomationRule& saved = state->rules.value().at(0);
    EXPECT_EQ(saved.id, network.id);
    EXPECT_EQ(saved.type, RuleType::activity);
    // The old configuration had no thresholds to take over, so the sheet's default of 1,000,000 is
    // saved.
    EXPECT_EQ(std::get<ActivityRuleConfig>(saved.configuration.value).networkThresholdBytesPerSec, 1'000'000);
}

TEST_F(AutomationSettingsViewTests, EditSheetSeedsOnlyTheConfigurationsOwnCaseAndKeepsThresholds) {
    // The stored type and configuration disagree: the schedule section shows, with default times.
    AutomationRule mixed = makeRule(
        "Mixed", RuleConfiguration{ActivityRuleConfig{false, true, false, 7, 9}}, RuleType::schedule);
    EditRuleView editor(*state, mixed, {});
    EXPECT_EQ(editor.fields().selectedType, RuleType::schedule);
    // The values of the stored activity configuration are kept even though its section is hidden,
    // so choosing the activity type would show them and not the defaults.
    EXPECT_EQ(editor.fields().activityConfig, (ActivityRuleConfig{false, true, false, 7, 9}));
    EXPECT_EQ(localCalendarMoment(editor.fields().scheduleStart).hour, 9);
    EXPECT_EQ(localCalendarMoment(editor.fields().scheduleEnd).hour, 17);

    // Hours and minutes beyond the clock are held at their limits and do not roll over into the
    // next day: 25 becomes 23 and 70 becomes 59.
    Date clamped = EditRuleView::dateForTime(25, 70, clock.now());
    EXPECT_EQ(localCalendarMoment(clamped).hour, 23);
    EXPECT_EQ(localCalendarMoment(clamped).minute, 59);
}

// The process's time zone, for as long as the guard lives.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) {
        // The text is copied before the variable is set, because the pointer from getenv may no
        // longer be valid afterwards.
        if (const char* previous = std::getenv("TZ")) previous_ = previous;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ScopedTimeZone() {
        // An unset variable is removed again and not set to an empty text, since the C library
        // treats the two differently. The call to tzset then makes the library read the old zone
        // again.
        previous_ ? ::setenv("TZ", previous_->c_str(), 1) : ::unsetenv("TZ");
        ::tzset();
    }
    // A copy would restore the zone a second time, possibly after another guard had changed it.
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::optional<std::string> previous_;
};

TEST(EditRuleViewDateForTimeTests, DaylightSavingDaysTakeTheNextExistingAndTheFirstRepeatedTime) {
    // The rule is spelled out in POSIX form, so the test does not depend on an installed zone
    // database. The sign is reversed there: -1 means one hour ahead of UTC. The switches fall on
    // the last Sundays of March and October.
    ScopedTimeZone centralEurope("CET-1CEST,M3.5.0,M10.5.0/3");
    const Date springNoon = Date::fromTimeIntervalSince1970(1774778400);  // 2026-03-29, 02:00 becomes 03:00
    const Date autumnNoon = Date::fromTimeIntervalSince1970(1792922400);  // 2026-10-25, 03:00 becomes 02:00
    struct Row {
        // Names the calendar day by some moment within it. The time of day comes from the hour and
        // minute beside it.
        Date day;
        int hour, minute;
        std::int64_t expectedSince1970;
    };
    // The autumn rows come first, after times in winter time: mktime's own choice of a repeated
    // time leans on the offset it used last.
    for (const Row& row : {Row{autumnNoon, 9, 0, 1792915200}, Row{autumnNoon, 3, 0, 1792893600},
                           Row{autumnNoon, 2, 30, 1792888200}, Row{autumnNoon, 2, 0, 1792886400},
                           Row{springNoon, 9, 0, 1774767600}, Row{springNoon, 1, 59, 1774745940},
                           Row{springNoon, 2, 0, 1774746000}, Row{springNoon, 2, 30, 1774746000},
                           Row{springNoon, 3, 0, 1774746000}}) {
        // In spring 2:00, 2:30 and 3:00 all give 1774746000, one minute after 1:59, because the
        // hour between does not exist. In autumn 2:30 occurs twice, and 1792888200 is the first;
        // the second comes 3600 seconds later.
        const Date date = EditRuleView::dateForTime(row.hour, row.minute, row.day);
        EXPECT_EQ(static_cast<std::int64_t>(date.timeIntervalSince1970()), row.expectedSince1970)
            << static_cast<std::int64_t>(row.day.timeIntervalSince1970()) << " at " << row.hour << ":" << row.minute;
    }
}

TEST_F(AutomationSettingsViewTests, EditingARuleThatWasRemovedChangesNothing) {
    AutomationRule rule = appRule("Gone");
    seed({rule});
    EditRuleView editor(*state, rule, {});
    state->rules = std::vector<AutomationRule>{appRule("Kept")};
    writes = 0;
    // The save looks for the rule by its id. Finding none, it neither adds the rule again nor
    // overwrites the one now in its place.
    editor.saveChanges();
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(state->rules.value().at(0).name, "Kept");
}

TEST_F(AutomationSettingsViewTests, DeletionWaitsForConfirmationAndRemovesAllOffsetsInOneWrite) {
    seed({appRule("One"), appRule("Two"), appRule("Three")});
    // The offsets come in descending order, yet the question names "One", the first of the two in
    // the list.
    ui::deleteRows(ui::node(view.body(), "automation.rules"), {2, 0});
    ASSERT_TRUE(view.pendingDeletion());
    EXPECT_EQ(state->rules.value().size(), 3u);
    ui::Node root = view.body();
    const ui::Node& dialog = ui::node(root, "automation.deleteConfirmation");
    EXPECT_EQ(dialog.text, "Delete \u201COne\u201D?");

    ui::press(*ui::findByText(dialog, "Cancel"));
    EXPECT_FALSE(view.pendingDeletion());
    EXPECT_EQ(writes, 0);

    ui::deleteRows(ui::node(view.body(), "automation.rules"), {0, 2});
    ui::press(*ui::findByText(ui::node(view.body(), "automation.deleteConfirmation"), "Confirm Delete"));
    // Both rules go in a single write, so no half-finished list is stored. Removing them one by
    // one by offset would also shift the later one: once row 0 is gone, "Three" sits at 1.
    EXPECT_EQ(writes, 1);
    ASSERT_EQ(reloadedRules().size(), 1u);
    EXPECT_EQ(reloadedRules()[0].name, "Two");
}

TEST_F(AutomationSettingsViewTests, ContextMenuDeletionOfARuleDeletedMeanwhileWritesNothing) {
    AutomationRule rule = appRule("Solo");
    seed({rule});
    ui::press(*ui::findByText(ui::node(view.body(), rule.id.uuidString()), "Delete Rule\u2026"));
    // The pending deletion holds ids and not row numbers, so it stays tied to its rules when the
    // list changes.
    EXPECT_EQ(*view.pendingDeletion(), std::vector<UUID>{rule.id});

    // The list shrank while the confirmation was open (the cockpit shows the same list).
    ui::Node root = view.body();
    state->rules = std::vector<AutomationRule>{};
    writes = 0;
    // With the rule gone there is no name to show, so the title falls back to a general wording.
    EXPECT_EQ(AutomationSettingsView::deletionTitle(state->rules.value(), {rule.id}), "Delete this automation rule?");
    // Presses the button in the tree built before the list was emptied. The deletion matches
    // nothing and therefore leaves the list unwritten.
    ui::press(*ui::findByText(ui::node(root, "automation.deleteConfirmation"), "Confirm Delete"));
    EXPECT_EQ(writes, 0);
}

// The cockpit's confirmation for Rule A stays open while Rule A is deleted in the settings: Rule B,
// now in its place, is kept.
TEST_F(AutomationSettingsViewTests, AConfirmationDeletesTheRuleItNamesNotTheOneInItsPlace) {
    AutomationRule first = appRule("Rule A"), second = appRule("Rule B");
    seed({first, second});
    ui::deleteRows(ui::node(view.body(), "automation.rules"), {0});
    // This tree stays in use as the confirmation left open elsewhere. Its button acts on what was
    // pending in the first view.
    ui::Node cockpit = view.body();
    EXPECT_EQ(ui::node(cockpit, "automation.deleteConfirmation").text, "Delete \u201CRule A\u201D?");

    // A second view on the same state has its own pending deletion, so confirming here does not
    // close the one in the first view.
    AutomationSettingsView settings(*state);
    ui::press(*ui::findByText(ui::node(settings.body(), first.id.uuidString()), "Delete Rule\u2026"));
    ui::press(*ui::findByText(ui::node(settings.body(), "automation.deleteConfirmation"), "Confirm Delete"));
    ASSERT_EQ(reloadedRules().size(), 1u);

    ui::press(*ui::findByText(ui::node(cockpit, "automation.deleteConfirmation"), "Confirm Delete"));
    ASSERT_EQ(reloadedRules().size(), 1u);
    EXPECT_EQ(reloadedRules()[0].name, "Rule B");
}

// Opened while the rule was off; the rule is switched on meanwhile; Save keeps it on.
TEST_F(AutomationSettingsViewTests, SavingASheetKeepsTheSwitchAsItIsNow) {
    AutomationRule rule = makeRule("Nightly", RuleConfiguration{ScheduleRuleConfig{}}, RuleType::schedule, false);
    seed({rule});
    EditRuleView editor(*state, rule, {});
    // Goes through the row's switch and not the sheet, so the sheet's copy of the rule still says
    // off.
    ui::toggle(*ui::findByText(view.body(), "Nightly"), true);
    ASSERT_TRUE(reloadedRules().at(0).isEnabled);

    editor.fields().name = "Nightly backup";
    // Name and conditions come from the sheet, while the switch is taken from the stored rule at
    // the moment of saving.
    editor.saveChanges();
    ASSERT_EQ(reloadedRules().size(), 1u);
    EXPECT_EQ(reloadedRules()[0].name, "Nightly backup");
    EXPECT_TRUE(reloadedRules()[0].isEnabled);
}

TEST_F(AutomationSettingsViewTests, SwitchingARuleWritesAtOnce) {
    AutomationRule rule = appRule("Switch");
    seed({rule});
    ui::toggle(*ui::findByText(view.body(), "Switch"), false);
    EXPECT_EQ(writes, 1);
    EXPECT_FALSE(reloadedRules().at(0).isEnabled);
}

TEST_F(AutomationSettingsViewTests, TheBannerShowsOnlyItsOwnDomainAndDismissesIt) {
    fs::create_directories(preferences);
    // The state accepts its folder when the owner alone has access, so the permissions are set
    // explicitly and do not depend on the process's defaults.
    fs::permissions(preferences, fs::perms::owner_all);
    std::ofstream(preferences / AppState::kHooksFileName) << "not json";
    // The damaged file is read while the state is built, which raises an issue for the hooks
    // before the rules are touched.
    state = std::make_unique<AppState>(clock, defaults, preferences);
    AutomationSettingsView rulesTab(*state);
    EXPECT_EQ(ui::findByIdentifier(rulesTab.body(), "automation.persistenceIssue.rules"), nullptr);

    // Read access for others makes the state refuse to save into the folder. The new rule is taken
    // back out of memory too, so the list shows again what is stored.
    fs::permissions(preferences, fs::perms::owner_all | fs::perms::others_read);
    AddRuleView editor(*state, {});
    editor.fields().name = "Lost";
    editor.addRule();
    fs::permissions(preferences, fs::perms::owner_all);
    EXPECT_TRUE(state->rules.value().empty());

    ui::Node root = rulesTab.body();
    const ui::Node& banner = ui::node(root, "automation.persistenceIssue.rules");
    EXPECT_TRUE(ui::showsText(banner, "Changes to automation rules could not be saved. The last durable version was "
                                      "restored."));
    ui::press(*ui::findNode(banner, [](const ui::Node& node) { return node.accessibilityLabel == "Dismiss"; }));
    // Dismissing clears the issue of the rules alone. The one for the hooks remains for the place
    // that shows it.
    EXPECT_FALSE(state->persistenceIssue(AutomationPersistenceDomain::rules));
    EXPECT_TRUE(state->persistenceIssue(AutomationPersistenceDomain::hooks));
}

}  // namespace
}  // namespace zolvat
