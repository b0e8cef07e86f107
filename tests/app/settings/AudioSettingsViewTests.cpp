/*
 * Tests the audio page through its node tree: a control is toggled, chosen or pressed, then the
 * defaults, a rebuilt tree or the router's log is checked. The chosen device lives in the defaults
 * as a UID, while the list of options comes from the router, so the two can disagree. The tests
 * cover that case as well as the ordinary one.
 */
#include <gtest/gtest.h>

#include "app/AppState.hpp"
#include "app/settings/AudioSettingsView.hpp"
#include "tests/support/FakeControllerServices.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "ui/Query.hpp"

namespace zolvat {
namespace {

class AudioSettingsViewTests : public ::testing::Test {
protected:
    testing::TemporaryDirectory folder;
    ManualClock clock{Date(800000000)};
    UserDefaults defaults{folder.path() / "defaults.json"};
    AppState state{clock, defaults, folder.path() / "Preferences"};
    testing::CallLog log;
    testing::FakeAudioRouter router{log};
    AudioSettingsView view{state, router};

    std::vector<std::string> optionTitles() {
        std::vector<std::string> titles;
        // The tree is kept in a local so that it outlives the loop over the picker's children.
        ui::Node root = view.body();
        for (const ui::Node& option : ui::node(root, "audio.outputDevice").children) titles.push_back(option.text);
        return titles;
    }
};

TEST_F(AudioSettingsViewTests, TheOutputSectionFollowsTheSwitchAndKeepsTheChosenDevice) {
    ui::Node root = view.body();
    EXPECT_EQ(root.property("navigationTitle"), "Audio");
    EXPECT_FALSE(*ui::node(root, "audio.switchEnabled").isOn);
    EXPECT_FALSE(ui::showsText(root, "Clamshell Audio Output"));

    ui::toggle(ui::node(root, "audio.switchEnabled"), true);
    EXPECT_TRUE(defaults.boolForKey("audioSwitchEnabled"));
    EXPECT_EQ(optionTitles(), (std::vector<std::string>{"None"}));
    EXPECT_EQ(ui::node(view.body(), "audio.outputDevice").value, "");
    // The test button stays away until a device has been chosen.
    EXPECT_FALSE(ui::showsText(view.body(), "Test Switch"));

    // These devices appear only after the refresh is pressed. Both carry the same name, so only
    // the UID can tell which one was chosen.
    router.nextDevices = {{7, "uid-a", "Speakers"}, {9, "uid-b", "Speakers"}};
    ui::press(*ui::findByText(view.body(), "Refresh Devices"));
    EXPECT_EQ(optionTitles(), (std::vector<std::string>{"None", "Speakers", "Speakers"}));

    ui::choose(ui::node(view.body(), "audio.outputDevice"), "uid-b");
    EXPECT_EQ(defaults.stringForKey("clamshellAudioDeviceUID"), "uid-b");
    // Switching off hides the section but keeps the stored UID, so uid-b is selected again when
    // the switch returns.
    ui::toggle(ui::node(view.body(), "audio.switchEnabled"), false);
    EXPECT_FALSE(ui::showsText(view.body(), "Clamshell Audio Output"));
    ui::toggle(ui::node(view.body(), "audio.switchEnabled"), true);
    EXPECT_EQ(ui::node(view.body(), "audio.outputDevice").value, "uid-b");

    ui::choose(ui::node(view.body(), "audio.outputDevice"), "");
    // The key is removed, not stored with a blank value.
    EXPECT_FALSE(defaults.objectForKey("clamshellAudioDeviceUID").has_value());
}

TEST_F(AudioSettingsViewTests, TestSwitchUsesTheStoredUIDEvenForADeviceNoLongerListed) {
    defaults.set("audioSwitchEnabled", JSONValue(true));
    defaults.set("clamshellAudioDeviceUID", JSONValue("gone"));
    router.devices = {{1, "here", "Headphones"}};
    EXPECT_EQ(optionTitles(), (std::vector<std::string>{"None", "Headphones"}));
    ui::press(*ui::findByText(view.body(), "Test Switch"));
    // The router is asked for the stored UID although its list holds only "here", and the press
    // leaves the stored choice alone.
    EXPECT_TRUE(log.contains("audio.switchOutputDevice(gone)"));
    EXPECT_EQ(defaults.stringForKey("clamshellAudioDeviceUID"), "gone");
}

}  // namespace
}  // namespace zolvat
