#include "platform/linux/LinuxWording.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string_view>

#include "base/LocalizedStrings.hpp"
#include "tests/support/MacWords.hpp"

namespace zolvat::platform {
namespace {

std::size_t placeholders(std::string_view format) {
    std::size_t count = 0;
    for (auto at = format.find("%@"); at != std::string_view::npos; at = format.find("%@", at + 2)) ++count;
    return count;
}

// Texts that name nothing of the Mac yet promise what only the Mac does (or does not do), which
// Linux words as what the program does here.
const std::set<std::string_view> kPromisesOfTheMac = {
    "Self-signed certificates are rejected. Custom local certificate authorities are not supported yet.",
};

TEST(LinuxWordingTests, EveryEntryRewordsAMacTextIntoOneThatNamesNothingOfTheMacWithItsArgumentsKept) {
    for (const auto& [specified, linux] : linuxWording()) {
        EXPECT_TRUE(!testing::macWordsIn(specified).empty() || kPromisesOfTheMac.contains(specified))
            << "names nothing of the Mac: " << specified;
        EXPECT_EQ(testing::macWordsIn(linux), std::vector<std::string>{}) << linux;
        EXPECT_EQ(placeholders(linux), placeholders(specified)) << specified;
    }
}

TEST(LinuxWordingTests, OnceInstalledLocalizedTextsSpeakOfThisComputerAndOthersStayAsTheyAre) {
    installLinuxWording();
    EXPECT_EQ(localizedString("Your Mac is autonomous"), "This computer is autonomous");
    EXPECT_EQ(localizedString("Start Mission"), "Start Mission");
    registerLocalizedStrings({});
    EXPECT_EQ(localizedString("Your Mac is autonomous"), "Your Mac is autonomous");
}

// The onboarding's scripting page names the running bundle's intent tool by the path a person can
// type, quoted where a shell would split it; every other text stays as the table words it.
TEST(LinuxWordingTests, TheBundledIntentToolIsNamedByItsFullPathInTheRunningBundle) {
    const std::string specified =
        "Try saying: \"Hey Siri, start a Zolvat mission\" or \"Hey Siri, what's my Mac's thermal status?\" Zolvat also "
        "works with Shortcuts for bounded automations.";
    const struct {
        const char* bundle;
        const char* typed;
    } cases[] = {
        {"/opt/Zolvat.app", "/opt/Zolvat.app/Contents/Resources/zolvat-intent"},
        {"/home/ana/Apps/./Zolvat.app/", "/home/ana/Apps/Zolvat.app/Contents/Resources/zolvat-intent"},
        {"/home/ana/My Apps/Zolvat's.app", "'/home/ana/My Apps/Zolvat'\\''s.app/Contents/Resources/zolvat-intent'"},
    };
    for (const auto& c : cases) {
        const auto wording = linuxWording(c.bundle);
        const std::string& text = wording.at(specified);
        EXPECT_NE(text.find(std::string("or run ") + c.typed + " list in a terminal."), std::string::npos) << text;
        for (const auto& [key, linux] : linuxWording()) {
            if (key != specified) EXPECT_EQ(wording.at(key), linux) << key;
        }
    }
    installLinuxWording("/opt/Zolvat.app");
    EXPECT_NE(localizedString(specified).find("/opt/Zolvat.app/Contents/Resources/zolvat-intent list"), std::string::npos);
    registerLocalizedStrings({});
}

TEST(LinuxWordingTests, TheWordsOfTheMacAreFoundAsWholeWordsOnly) {
    EXPECT_EQ(testing::macWordsIn("Your Mac's thermal state on macOS"), (std::vector<std::string>{"Mac", "macOS"}));
    EXPECT_EQ(testing::macWordsIn("Mac16,1 \u2318Q, Time Machine"),
              (std::vector<std::string>{"Mac", "Time Machine", "\u2318"}));
    EXPECT_TRUE(testing::macWordsIn("applesmc, Machine learning, iMacro, Macintosh-free").empty());
    // The Mac's machinery, which names a mechanism this computer does not have.
    EXPECT_EQ(testing::macWordsIn("Bundle IDs over XPC from launchd's Mach service in an App Group"),
              (std::vector<std::string>{"XPC", "launchd", "Mach service", "App Group", "Bundle IDs"}));
    EXPECT_EQ(testing::macWordsIn("IOKit and NSWorkspace.lifecycle in the Dock, Clamshell and clamshell mode, the keychain"),
              (std::vector<std::string>{"keychain", "Dock", "IOKit", "NSWorkspace", "Clamshell", "clamshell"}));
    EXPECT_TRUE(testing::macWordsIn("Docker, XPCOM, Bundle IDentity, clamshells").empty());
    // The Mac's sensor sources and the place of its status items; the Linux driver is not the SMC.
    EXPECT_EQ(testing::macWordsIn("SMC-reported by powermetrics · SMC, in Your Menu Bar and the menu bar"),
              (std::vector<std::string>{"SMC", "SMC", "powermetrics", "menu bar", "Menu Bar"}));
    EXPECT_TRUE(testing::macWordsIn("applesmc, appleSMC, SMCs, the menu-bar window").empty());
    // The Mac's pointing device and its builds outside the store; a desktop says touchpad.
    EXPECT_EQ(testing::macWordsIn("the trackpad, Trackpad gestures, in signed direct builds, the direct build"),
              (std::vector<std::string>{"trackpad", "Trackpad", "direct build", "direct builds"}));
    EXPECT_TRUE(testing::macWordsIn("the touchpad, trackpads, a direct building").empty());
}

}  // namespace
}  // namespace zolvat::platform
