/*
 * Drives the start page through its buttons and checks the hero, alerts, receipt and status cards
 * that result, then checks the caption helpers on their own. A press changes the controller or the
 * page's own flags, and the next body() shows the effect. Fake battery, thermal and clock values
 * decide whether a start is refused and how much time is left.
 */
#include <gtest/gtest.h>

#include "app/cockpit/MissionCaptions.hpp"
#include "app/cockpit/NowCockpitView.hpp"
#include "base/LocalizedStrings.hpp"
#include "tests/app/StartedControllerFixture.hpp"
#include "ui/Query.hpp"

namespace zolvat {
namespace {

class NowCockpitViewTests : public testing::StartedControllerFixture {
protected:
    void SetUp() override {
        StartedControllerFixture::SetUp();
        // Made after the base SetUp, because the page is built on the controller started there.
        now = std::make_unique<NowCockpitView>(c());
    }
    std::unique_ptr<NowCockpitView> now;
    ui::Node body() { return now->body(); }
    bool presented(const ui::Node& root, const char* identifier) {
        return ui::findByIdentifier(root, identifier) != nullptr;
    }
};

TEST_F(NowCockpitViewTests, WithoutAMissionTheHeroOffersTheStartControls) {
    ui::Node root = body();
    const ui::Node& hero = ui::node(root, "now.hero");
    EXPECT_EQ(hero.accessibilityLabel, "No active mission");
    for (const char* text : {"READY", "Your Mac is autonomous",
                             "No background promise is active. Start a bounded mission when work must stay alive.",
                             "Start until stopped", "Timed mission", "Private Work"}) {
        EXPECT_TRUE(ui::showsText(hero, text)) << text;
    }
    // With no mission and no history, the pills and the receipt card must be missing altogether.
    EXPECT_EQ(ui::findByIdentifier(root, "now.mission.pills"), nullptr);
    EXPECT_EQ(ui::findByIdentifier(root, "now.latestReceipt"), nullptr);
    EXPECT_NE(hero.property("background").find("secondary@0.20"), std::string::npos);
    EXPECT_EQ(ui::node(root, "now.start.untilStopped").property("keyboardShortcut"), "cmd+r");
}

TEST_F(NowCockpitViewTests, AManualStartShowsItsPillsAndCountdownAndEnds) {
    ui::press(ui::node(body(), "now.start.timed.60"));
    ui::Node root = body();
    const ui::Node& hero = ui::node(root, "now.hero");
    EXPECT_EQ(hero.accessibilityLabel, "Active mission");
    EXPECT_TRUE(ui::showsText(hero, "MISSION LIVE"));
    EXPECT_TRUE(ui::showsText(hero, "Manual mission"));
    EXPECT_EQ(ui::node(root, "now.mission.state").text, "Running");
    EXPECT_EQ(ui::node(root, "now.mission.origin").text, "Manual");
    EXPECT_EQ(ui::node(root, "now.mission.countdown").text, "1 hr");
    // 1500 seconds are 25 minutes, so 35 of the 60 remain. The same 25 minutes come back below as
    // the length in the receipt.
    clock.advance(1500);
    EXPECT_EQ(ui::node(body(), "now.mission.countdown").text, "35 min");
    // End uses the same shortcut that start had while idle, so one key both starts and ends a
    // mission.
    EXPECT_EQ(ui::node(body(), "now.end").property("keyboardShortcut"), "cmd+r");

    ui::press(ui::node(body(), "now.end"));
    root = body();
    EXPECT_FALSE(c().activeMission());
    const ui::Node& receipt = ui::node(root, "now.latestReceipt");
    EXPECT_TRUE(ui::showsText(receipt, "Manual mission"));
    EXPECT_TRUE(ui::showsText(receipt, "Completed"));
    EXPECT_TRUE(ui::showsText(receipt, "25 min"));
    EXPECT_FALSE(ui::showsText(receipt, "Reason")) << "a completed mission has no reason";

    // This second mission ends with a reason. Its receipt must replace the completed one, and the
    // stored word userRequestedStop must appear as a sentence.
    ui::press(ui::node(root, "now.start.untilStopped"));
    c().stopMission("userRequestedStop");
    root = body();
    EXPECT_TRUE(ui::showsText(ui::node(root, "now.latestReceipt"), "Stopped by you")) << "the newest receipt is shown, its reason in words";
    EXPECT_TRUE(ui::showsText(ui::node(root, "now.latestReceipt"), "Aborted"));
}

TEST_F(NowCockpitViewTests, RefusalsStayUntilDismissedAndPrivateWorkAsksFirst) {
    // Both values matter: at 12% on battery the start is refused, while on the adapter, further
    // down, the same level allows it.
    services.battery->onBattery = true;
    services.battery->level = 12;
    ui::press(ui::node(body(), "now.start.timed.240"));
    ASSERT_TRUE(now->startRefusal());
    ui::Node root = body();
    const ui::Node& alert = ui::node(root, "now.refusal");
    EXPECT_EQ(alert.text, "Battery is at the safety floor");
    services.battery->onBattery = false;
    ui::press(ui::node(root, "now.start.untilStopped"));
    ASSERT_TRUE(c().activeMission());
    // The refusal is cleared by its OK button alone, so the user can still read it after a later
    // start has worked.
    EXPECT_TRUE(now->startRefusal()) << "a success does not dismiss an earlier refusal";
    ui::press(*ui::findByText(ui::node(body(), "now.refusal"), "OK"));
    EXPECT_FALSE(presented(body(), "now.refusal"));

    // Private Work while a mission became active: refused, no instructions.
    c().endMission();
    ui::press(ui::node(body(), "now.start.privateWork"));
    // The press only asks; no mission is started until the confirmation is accepted.
    EXPECT_TRUE(now->confirmPrivateWork());
    // Starts a mission between the question and the answer, so the confirmation has to check again
    // instead of relying on the state from when it was opened.
    c().startMission(0, MissionOrigin::system);
    ui::press(*ui::findByText(ui::node(body(), "now.privateWork.confirmation"), "Confirm Private Work"));
    EXPECT_FALSE(now->confirmPrivateWork());
    EXPECT_EQ(ui::node(body(), "now.refusal").text, "A mission is already running");
    EXPECT_FALSE(now->showPrivateWorkInstructions());

    ui::press(*ui::findByText(ui::node(body(), "now.refusal"), "OK"));
    // Ends the system mission, which would otherwise make the second attempt fail in the same way.
    c().endMission();
    ui::press(ui::node(body(), "now.start.privateWork"));
    ui::press(*ui::findByText(ui::node(body(), "now.privateWork.confirmation"), "Confirm Private Work"));
    root = body();
    EXPECT_TRUE(presented(root, "now.privateWork.instructions"));
    EXPECT_EQ(ui::node(root, "now.mission.origin").text, "Private Work");
}

TEST_F(NowCockpitViewTests, StatusCardsAndTheHistoryWarningReadTheMonitors) {
    services.thermal->state = 2;
    // Set through a test hook, so no failing disk write is needed. The label must add its own
    // prefix to the unchanged message.
    c().setMissionPersistenceWarningForTesting(std::string("Mission history could not be saved. The current mission is running in memory only."));
    ui::Node root = body();
    EXPECT_EQ(ui::node(root, "now.historyWarning").accessibilityLabel,
              "Mission history warning: Mission history could not be saved. The current mission is running in memory only.");
    auto texts = ui::visibleTexts(ui::node(root, "now.status"));
    for (const char* text : {"80%", "Power adapter", "Policy is watching closely", "Built-in", "Lid open", "0 active",
                             "0 configured", "Balanced"}) {
        EXPECT_NE(std::find(texts.begin(), texts.end(), text), texts.end()) << text << " in " << ::testing::PrintToString(texts);
    }
}

TEST(MissionCaptionsTests, CaptionsAndDurations) {
    // A translation is registered for MQTT as well, to prove that protocol names are not looked
    // up, while "Manual" is.
    registerLocalizedStrings({{"Manual", "Manuell"}, {"MQTT", "nope"}});
    EXPECT_EQ(missionOriginCaption(MissionOrigin::manual), "Manuell");
    EXPECT_EQ(missionOriginCaption(MissionOrigin::mqtt), "MQTT");
    EXPECT_EQ(missionOriginCaption(MissionOrigin::mcp), "MCP");
    // The table is emptied here because the captions that follow are expected in English.
    registerLocalizedStrings({});
    EXPECT_EQ(missionStateCaption(MissionState::atRisk), "At risk");
    EXPECT_EQ(missionOutcomeCaption(MissionOutcome::aborted), "Aborted");
    // End reasons read as words; one without words of its own stays as stored.
    EXPECT_EQ(missionEndReasonCaption("expiredLease"), "Its lease ran out");
    EXPECT_EQ(missionEndReasonCaption("lowBattery"), "The battery reached the safety floor");
    EXPECT_EQ(missionEndReasonCaption("someFutureReason"), "someFutureReason");
    struct Row {
        double seconds;
        const char* text;
    };
    // Fractions are cut, not rounded, so 42.9 stays 42 sec, and negative time reads as 0 sec. At
    // most two units are shown and empty ones are skipped: 3601 gives 1 hr, 1 sec, and 7325, which
    // is 2 hours, 2 minutes and 5 seconds, loses its seconds.
    for (const Row& row : {Row{3900, "1 hr, 5 min"}, Row{42, "42 sec"}, Row{42.9, "42 sec"}, Row{0, "0 sec"},
                           Row{-5, "0 sec"}, Row{3601, "1 hr, 1 sec"}, Row{7325, "2 hr, 2 min"}}) {
        EXPECT_EQ(missionDurationText(row.seconds, "en_US"), row.text) << row.seconds;
    }
}

}  // namespace
}  // namespace zolvat
