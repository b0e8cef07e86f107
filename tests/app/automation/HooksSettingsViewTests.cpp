/*
 * Drives the hooks settings screen through its rendered node tree, finding controls by text or
 * identifier and pressing, typing into or toggling them. Results are mostly read back from a
 * second AppState opened on the same preferences folder, so the checks see what was stored and not
 * just what is in memory. An observer on the hook list counts changes, which shows that one user
 * action makes one write. Because body() describes the screen at one moment, tests ask for it
 * again to see what an action changed.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/AppState.hpp"
#include "app/automation/HooksSettingsView.hpp"
#include "platform/linux/HookScriptFolder.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "ui/Query.hpp"

namespace zolvat {
namespace {

namespace fs = std::filesystem;

// The shortcut name is derived from the hook name, so "A" runs "A shortcut"; the row text checked
// later relies on this.
LidHook settingsShortcutHook(std::string name, LidEvent event = LidEvent::lidClose) {
    return LidHook{UUID::random(), name, event, HookAction{HookAction::Shortcut{name + " shortcut"}}, true};
}

// Member order matters: the folder comes first because the defaults and preferences paths are
// built from it, then the state that uses them, then the view on that state. Destruction runs in
// reverse, so the folder goes last.
class HooksSettingsViewTests : public ::testing::Test {
protected:
    testing::TemporaryDirectory folder;
    ManualClock clock{Date(800000000)};
    UserDefaults defaults{folder.path() / "defaults.json"};
    fs::path preferences = folder.path() / "Preferences";
    AppState state{clock, defaults, preferences};
    HooksSettingsView view{state};
    int writes = 0;

    void SetUp() override {
        state.hooks.observe([this](const auto&, const auto&) { ++writes; });
    }
    // The count is cleared after the assignment, so a test counts only the changes it makes
    // itself.
    void seed(std::vector<LidHook> hooks) {
        state.hooks = std::move(hooks);
        writes = 0;
    }
    // Opens a fresh AppState on the same storage. The list is returned by value because that state
    // is destroyed when the return statement ends.
    std::vector<LidHook> reloadedHooks() { return AppState(clock, defaults, preferences).hooks.value(); }
    // Returns a copy, as the tree from body() is a temporary. Nodes found inside the returned
    // sheet last only until the end of the calling statement, so each step fetches the sheet anew.
    ui::Node addSheet() { return ui::node(view.body(), "hooks.addHook"); }
};

TEST_F(HooksSettingsViewTests, AddsAnEnabledShortcutHookLastAsTyped) {
    ui::Node root = view.body();
    EXPECT_EQ(root.property("navigationTitle"), "Hooks");
    EXPECT_TRUE(ui::showsText(ui::node(root, "hooks.empty"), "No Lid Hooks"));
    // With one hook already there, finding the new one at index 1 proves that it was appended.
    seed({settingsShortcutHook("Existing")});

    ui::press(*ui::findByText(view.body(), "Add Hook..."));
    ui::enterText(*ui::findByText(addSheet(), "Hook Name"), " Lock ");
    ui::choose(*ui::findByText(addSheet(), "Trigger"), "Lid Open");
    ui::enterText(*ui::findByText(addSheet(), "Shortcut Name"), "  Lock Screen ");
    ui::press(*ui::findByText(addSheet(), "Add"));

    EXPECT_FALSE(view.showingAddHook());
    // Typing and choosing leave the stored list alone; Add alone accounts for the single write.
    EXPECT_EQ(writes, 1);
    auto hooks = reloadedHooks();
    ASSERT_EQ(hooks.size(), 2u);
    EXPECT_EQ(hooks[1].name, " Lock ");
    EXPECT_EQ(hooks[1].event, LidEvent::lidOpen);
    EXPECT_TRUE(hooks[1].isEnabled);
    EXPECT_EQ(std::get<HookAction::Shortcut>(hooks[1].action.value).name, "  Lock Screen ");

    // The next opening starts from the initial values again.
    ui::press(*ui::findByText(view.body(), "Add Hook..."));
    EXPECT_EQ(ui::findByText(addSheet(), "Hook Name")->value, "");
    ui::press(*ui::findByText(addSheet(), "Cancel"));
    EXPECT_EQ(ui::findByIdentifier(view.body(), "hooks.addHook"), nullptr);
    EXPECT_EQ(writes, 1);
}

TEST_F(HooksSettingsViewTests, TheFormAcceptsOnlyWhatTheRunnerWouldRun) {
    struct Case {
        std::string name;
        std::string shortcut;
        bool valid;
    };
    // The limit is 128 characters after trimming: 128 plus a space at each end is 130 typed
    // characters and still valid, while 129 is not. A tab or a zero-width space inside the name is
    // refused, as is a hook or shortcut name made only of white space.
    for (const Case& c : std::vector<Case>{{"Hook", std::string(128, 'x'), true},
                                           {"Hook", std::string(129, 'x'), false},
                                           {"Hook", " " + std::string(128, 'x') + " ", true},
                                           {"Hook", "Lock\tScreen", false},
                                           {"Hook", "Lock\u200BScreen", false},
                                           {"Hook", " \n", false},
                                           {"   ", "Lock", false},
                                           {"Hook", "Lock", true}}) {
        AddHookView::Fields fields;
        fields.name = c.name;
        fields.shortcutName = c.shortcut;
        EXPECT_EQ(AddHookView::isValid(fields), c.valid) << "'" << c.name << "' / '" << c.shortcut << "'";
    }
    // Both names are valid here, so the action type alone causes the refusal.
    AddHookView::Fields script;
    script.name = "Hook";
    script.shortcutName = "Lock";
    script.actionType = AddHookView::HookActionType::shellScript;
    EXPECT_FALSE(AddHookView::isValid(script));

    ui::press(*ui::findByText(view.body(), "Add Hook..."));
    EXPECT_FALSE(ui::findByText(addSheet(), "Add")->enabled);
}

TEST_F(HooksSettingsViewTests, ShellScriptHooksAreShownLockedAndCanBeDeletedWithOthersInOneWrite) {
    // Built by hand because the form does not accept shell scripts, though a stored list may still
    // hold one.
    LidHook script{UUID::random(), "Legacy", LidEvent::lidOpen, HookAction{HookAction::ShellScript{"echo"}}, true};
    seed({settingsShortcutHook("A"), script, settingsShortcutHook("C")});
    ui::Node root = view.body();
    const ui::Node& legacy = ui::node(root, script.id.uuidString());
    EXPECT_FALSE(legacy.enabled);
    EXPECT_EQ(ui::visibleTexts(legacy), (std::vector<std::string>{"Legacy", "Lid Open", "\u00B7", "Shell Script"}));
    EXPECT_TRUE(ui::showsText(root, "Shortcut: A shortcut"));

    ui::toggle(*ui::findByText(root, "C"), false);
    EXPECT_FALSE(reloadedHooks().at(2).isEnabled);

    // The toggle above was a write too; clearing the count measures the deletion alone.
    writes = 0;
    // Row 9 does not exist and must be ignored. Indices refer to the list before deletion:
    // removing row 1 first and then looking for row 2 in the remaining A, C would miss C and leave
    // two hooks.
    ui::deleteRows(ui::node(view.body(), "hooks.list"), {1, 2, 9});
    EXPECT_EQ(writes, 1);
    auto hooks = reloadedHooks();
    ASSERT_EQ(hooks.size(), 1u);
    EXPECT_EQ(hooks[0].name, "A");
}

TEST_F(HooksSettingsViewTests, AnUnwritableStoreUndoesTheAdditionAndShowsTheBanner) {
    seed({settingsShortcutHook("Kept")});
    // The owner keeps full access in this mode, so the save is refused because others may read the
    // folder, not because the system forbids writing.
    fs::permissions(preferences, fs::perms::owner_all | fs::perms::others_read);
    ui::press(*ui::findByText(view.body(), "Add Hook..."));
    ui::enterText(*ui::findByText(addSheet(), "Hook Name"), "New");
    ui::enterText(*ui::findByText(addSheet(), "Shortcut Name"), "Run");
    ui::press(*ui::findByText(addSheet(), "Add"));
    // Access is restored before the screen is read, so the banner reports the earlier failure and
    // not the folder's present mode.
    fs::permissions(preferences, fs::perms::owner_all);

    ui::Node root = view.body();
    EXPECT_FALSE(ui::showsText(root, "New"));
    const ui::Node& banner = ui::node(root, "automation.persistenceIssue.hooks");
    EXPECT_TRUE(ui::showsText(banner, "Changes to lid hooks could not be saved. The last durable version was restored."));
    ui::press(*ui::findNode(banner, [](const ui::Node& node) { return node.accessibilityLabel == "Dismiss"; }));
    EXPECT_EQ(ui::findByIdentifier(view.body(), "automation.persistenceIssue.hooks"), nullptr);
}

TEST_F(HooksSettingsViewTests, WithAHooksFolderTheEditorNamesItAndSaysWhetherTheTypedNameCanRun) {
    testing::TemporaryDirectory hooks{"zolvat-hooks"};
    platform::HookScriptFolder programs{hooks.path()};
    int opened = 0;
    // A second view on the same state, given a folder and a callback to open it. The fixture's
    // view has neither, which the last check relies on.
    HooksSettingsView linuxView{state, {&programs, [&opened] { ++opened; }}};
    ui::press(*ui::findByText(linuxView.body(), "Add Hook..."));
    // Renders again on each call, so the status follows changes on disk without the name being
    // typed again.
    auto sheet = [&] { return ui::node(linuxView.body(), "hooks.addHook"); };
    EXPECT_TRUE(ui::showsText(ui::node(sheet(), "hooks.folder"),
                              "Hook programs run from " + hooks.path().string() + ": an executable file of yours, by its name."));
    EXPECT_EQ(ui::findByIdentifier(sheet(), "hooks.programStatus"), nullptr);  // nothing typed yet

    ui::enterText(*ui::findByText(sheet(), "Shortcut Name"), " backup-now ");
    EXPECT_TRUE(ui::showsText(ui::node(sheet(), "hooks.programStatus"), "There is no \"backup-now\" in the hooks folder."));
    testing::writeTextFile(hooks / "backup-now", "#!/bin/sh\n");
    // Replacing the mode leaves only read and write for the owner, so no execute bit remains; the
    // later step adds that one bit and keeps the others.
    fs::permissions(hooks / "backup-now", fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    EXPECT_TRUE(ui::showsText(ui::node(sheet(), "hooks.programStatus"), "\"backup-now\" is not executable."));
    fs::permissions(hooks / "backup-now", fs::perms::owner_exec, fs::perm_options::add);
    EXPECT_TRUE(ui::showsText(ui::node(sheet(), "hooks.programStatus"), "\"backup-now\" is there and can run."));

    ui::press(ui::node(sheet(), "hooks.openFolder"));
    EXPECT_EQ(opened, 1);
    // A name the folder refuses outright can never run: Add stays off while the sheet says why.
    ui::enterText(*ui::findByText(sheet(), "Hook Name"), "Backup");
    // The hook name is already filled in, so only the refused program name can keep Add disabled.
    for (const char* refused : {"../backup-now", ".backup-now", "bin/backup-now"}) {
        ui::enterText(*ui::findByText(sheet(), "Shortcut Name"), refused);
        EXPECT_TRUE(ui::showsText(ui::node(sheet(), "hooks.programStatus"),
                                  "A hook is named by a single file name, without \"/\" and not starting with \".\"."));
        EXPECT_FALSE(ui::findByText(sheet(), "Add")->enabled) << refused;
    }
    // A program that is not there cannot run either; the one that is there is added.
    ui::enterText(*ui::findByText(sheet(), "Shortcut Name"), "later");
    EXPECT_FALSE(ui::findByText(sheet(), "Add")->enabled);
    ui::enterText(*ui::findByText(sheet(), "Shortcut Name"), "backup-now");
    ui::press(*ui::findByText(sheet(), "Add"));
    // The list began empty, so one entry means that none of the refused names was added.
    EXPECT_EQ(state.hooks.value().size(), 1u);

    // On the Mac the Shortcuts application keeps them: no folder is shown.
    ui::press(*ui::findByText(view.body(), "Add Hook..."));
    EXPECT_EQ(ui::findByIdentifier(addSheet(), "hooks.folder"), nullptr);
}

}  // namespace
}  // namespace zolvat
