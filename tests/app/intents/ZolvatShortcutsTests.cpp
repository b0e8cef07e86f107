/*
 * Checks the list of app shortcuts from the spoken side: a phrase is looked up as a person would
 * say it, and the shortcut found is examined for its titles, its intent and the parameters still
 * to be asked for. Only the start shortcut is actually performed, against the fixture's
 * controller.
 */
#include "app/intents/ZolvatShortcuts.hpp"

#include <gtest/gtest.h>

#include "tests/app/intents/IntentsFixture.hpp"

namespace zolvat {
namespace {

class ZolvatShortcutsTests : public testing::IntentsFixture {
protected:
    // The shortcut a person reaches by saying `spoken`.
    static const AppShortcut* heard(const std::vector<AppShortcut>& shortcuts, const std::string& spoken) {
        // The match is exact, and the first shortcut with such a phrase wins. The result points
        // into the caller's vector, so that vector has to be a named local that outlives it.
        for (const auto& shortcut : shortcuts) {
            for (const auto& phrase : shortcut.phrases) {
                if (ZolvatShortcuts::spokenPhrase(phrase, "Zolvat") == spoken) return &shortcut;
            }
        }
        return nullptr;
    }
};

TEST_F(ZolvatShortcutsTests, EveryPhraseNamesTheApplicationOnce) {
    const std::string token = ZolvatShortcuts::kApplicationNameToken;
    for (const auto& shortcut : ZolvatShortcuts::appShortcuts()) {
        for (const auto& phrase : shortcut.phrases) {
            auto first = phrase.find(token);
            // Has to stop the test on failure: npos + 1 wraps to 0, and the second search would
            // start again from the beginning.
            ASSERT_NE(first, std::string::npos) << phrase;
            EXPECT_EQ(phrase.find(token, first + 1), std::string::npos) << phrase;
        }
    }
}

TEST_F(ZolvatShortcutsTests, SayingStartRunsAMissionUntilStopped) {
    auto shortcuts = ZolvatShortcuts::appShortcuts();
    const AppShortcut* start = heard(shortcuts, "Start Zolvat");
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->shortTitle, "Keep Awake");
    EXPECT_TRUE(ZolvatShortcuts::missingParameters(start->intent).empty());
    // std::get throws if the shortcut holds another intent, so this also checks the type.
    std::get<ActivateClamshellMode>(start->intent).perform(c());
    ASSERT_TRUE(c().activeMission());
    EXPECT_EQ(c().activeMission()->leaseMode, MissionLeaseMode::rollingUntilStopped);

    const AppShortcut* status = heard(shortcuts, "Check Zolvat mission");
    ASSERT_NE(status, nullptr);
    EXPECT_TRUE(std::holds_alternative<GetClamshellStatus>(status->intent));
}

TEST_F(ZolvatShortcutsTests, TheTimerAndTheSignalAlwaysAskForTheirValues) {
    auto shortcuts = ZolvatShortcuts::appShortcuts();
    const AppShortcut* timer = heard(shortcuts, "Set an awake timer with Zolvat");
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->systemImageName, "timer");
    // The intent in the shortcut is left without its minutes, so the label is reported as missing.
    EXPECT_EQ(ZolvatShortcuts::missingParameters(timer->intent), std::vector<std::string>{"Minutes"});

    const AppShortcut* signal = heard(shortcuts, "Signal Zolvat");
    ASSERT_NE(signal, nullptr);
    EXPECT_EQ(signal->shortTitle, "Send Mission Signal");
    // Both labels are missing, identifier first; the comparison depends on that order.
    EXPECT_EQ(ZolvatShortcuts::missingParameters(signal->intent),
              (std::vector<std::string>{"Signal Identifier", "Signal Value"}));
}

}  // namespace
}  // namespace zolvat
