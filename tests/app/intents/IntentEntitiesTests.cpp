/*
 * Checks how missions, receipts, energy profiles and the Mac's state are turned into entities, and
 * how identifiers are resolved back to them. The queries read the state held by c(), so each test
 * first sets up a runtime, monitors or defaults and then asks. Identifiers that match nothing are
 * left out of the result instead of causing an error. Entities keep raw values such as "atRisk",
 * and the readable title appears only in their display representation, while the Mac state already
 * holds titles.
 */
#include <gtest/gtest.h>

#include "app/intents/MacStateEntity.hpp"
#include "app/intents/MissionEntity.hpp"
#include "app/intents/ProfileEntity.hpp"
#include "app/intents/ReceiptEntity.hpp"
#include "core/missions/SafetySnapshot.hpp"
#include "tests/app/intents/IntentsFixture.hpp"

namespace zolvat {
namespace {

class IntentEntitiesTests : public testing::IntentsFixture {};

// Keeps the order of the receipts, so one comparison checks both which were found and how they are
// sorted.
std::vector<std::string> names(const std::vector<ReceiptEntity>& receipts) {
    std::vector<std::string> out;
    for (const auto& receipt : receipts) out.push_back(receipt.missionName);
    return out;
}

TEST_F(IntentEntitiesTests, OnlyTheActiveMissionResolvesAndItsReceiptResolvesByTheReceiptsOwnIdentifier) {
    MissionEntityQuery missions;
    EXPECT_TRUE(missions.suggestedEntities(c()).empty());
    EXPECT_TRUE(missions.entities(c(), {UUID::random()}).empty());
    EXPECT_EQ(MacStateEntity::capture(c()).missionStatus, "No active mission");

    ASSERT_FALSE(c().startMission(30, MissionOrigin::shortcut, "Render"));
    // A copy, because the identifier and dates are still needed after the mission has been
    // stopped.
    Mission mission = *c().activeMission();
    auto resolved = missions.entities(c(), {UUID::random(), mission.id});
    ASSERT_EQ(resolved.size(), 1u);
    EXPECT_EQ(resolved[0].name, "Render");
    EXPECT_EQ(resolved[0].state, "running");
    EXPECT_EQ(resolved[0].origin, "shortcut");
    EXPECT_EQ(resolved[0].startedAt, mission.startedAt);
    // A mission started with a number of minutes has a lease, so it can be read here without a
    // check.
    EXPECT_EQ(resolved[0].leaseExpiresAt, mission.lease->expiresAt);
    EXPECT_EQ(missions.suggestedEntities(c()), resolved);
    EXPECT_TRUE(missions.entities(c(), {UUID::random()}).empty());

    c().stopMission("userRequestedStop");
    EXPECT_TRUE(missions.entities(c(), {mission.id}).empty());
    ReceiptEntityQuery receipts;
    // The mission's identifier does not lead to its receipt; the receipt has one of its own, used
    // below.
    EXPECT_TRUE(receipts.entities(c(), {mission.id}).empty());
    // Receipts are stored oldest first, so the last is the one just made by the stop.
    const MissionReceipt& stored = c().missionRuntime().value().receipts().back();
    auto receipt = receipts.entities(c(), {stored.id});
    ASSERT_EQ(receipt.size(), 1u);
    EXPECT_EQ(receipt[0].missionName, "Render");
    EXPECT_EQ(receipt[0].outcome, "aborted");
    EXPECT_EQ(receipt[0].displayRepresentation(), (DisplayRepresentation{"Render", "Aborted"}));
}

TEST_F(IntentEntitiesTests, AMissionAtRiskIsShownWithItsStateTitle) {
    MissionRuntime runtime;
    runtime.startMission("Backup", MissionOrigin::manual, Date(800000000), Seconds(600), MissionLeaseMode::fixed);
    // One second into a lease of 600, so the lease has not run out when the serious thermal
    // pressure is evaluated. The assertion below makes sure the mission really is at risk before
    // anything is read from it.
    runtime.evaluateSafety(SafetySnapshot::make(80.0, false, ThermalPressure::serious, false), Date(800000001));
    ASSERT_EQ(runtime.currentMission()->state, MissionState::atRisk);
    c().setMissionRuntimeForTesting(runtime);

    EXPECT_EQ(MacStateEntity::capture(c()).missionStatus, "Backup: At risk");
    EXPECT_EQ(MacStateEntity::capture(c()).displayRepresentation(),
              (DisplayRepresentation{"Current Mac", "Backup: At risk"}));
    auto suggested = MissionEntityQuery().suggestedEntities(c());
    ASSERT_EQ(suggested.size(), 1u);
    EXPECT_EQ(suggested[0].state, "atRisk");
    EXPECT_EQ(suggested[0].displayRepresentation(), (DisplayRepresentation{"Backup", "At risk"}));
}

TEST_F(IntentEntitiesTests, ReceiptSuggestionsAreTheTwentyNewestWhileEveryStoredReceiptResolves) {
    c().setMissionRuntimeForTesting(runtimeWithReceipts(25));
    const auto& stored = c().missionRuntime().value().receipts();
    ReceiptEntityQuery query;

    auto suggested = query.suggestedEntities(c());
    ASSERT_EQ(suggested.size(), 20u);
    // The 25 receipts are Mission 0 to Mission 24; newest first, twenty of them run from 24 down
    // to 5.
    EXPECT_EQ(suggested.front().missionName, "Mission 24");
    EXPECT_EQ(suggested.back().missionName, "Mission 5");

    // Stored order, whatever the order asked; an identifier asked twice gives one entity.
    auto resolved = query.entities(c(), {stored[20].id, stored[0].id, stored[20].id, UUID::random()});
    EXPECT_EQ(names(resolved), (std::vector<std::string>{"Mission 0", "Mission 20"}));
    EXPECT_EQ(resolved[0].outcome, "aborted");
    EXPECT_EQ(resolved[0].durationSeconds, 3600);
    EXPECT_EQ(resolved[1].outcome, "completed");
    EXPECT_EQ(resolved[1].displayRepresentation().subtitle, "Completed");
}

TEST_F(IntentEntitiesTests, AReceiptEndingBeforeItsStartKeepsANegativeDuration) {
    MissionReceipt receipt{UUID::random(), UUID::random(), "Skewed", MissionOutcome::completed, Date(1000), Date(940),
                           std::nullopt};
    // 940 - 1000 = -60: the difference is neither cut to zero nor made positive.
    EXPECT_EQ(ReceiptEntity::fromReceipt(receipt).durationSeconds, -60);
    ReceiptEntity other = ReceiptEntity::fromReceipt(receipt);
    // An outcome without a title of its own is shown as it stands, here in lower case.
    other.outcome = "interrupted";
    EXPECT_EQ(other.displayRepresentation().subtitle, "interrupted");
}

TEST_F(IntentEntitiesTests, ProfilesResolveInTheirFixedOrderAndTheLegacyNameResolvesToNothing) {
    ProfileEntityQuery query;
    auto resolved = query.entities({"performance", "quiet"});
    ASSERT_EQ(resolved.size(), 2u);
    EXPECT_EQ(resolved[0], (ProfileEntity{"quiet", "Quiet", "20% battery floor · reduced monitoring"}));
    EXPECT_EQ(resolved[1], (ProfileEntity{"performance", "Performance", "10% battery floor · faster monitoring"}));
    // Identifiers must match exactly: "Balanced" is a title, and its identifier is "balanced". The
    // old name "economy" is refused here, although the same word in the defaults is still read as
    // Sustain in the next test.
    EXPECT_TRUE(query.entities({"economy", "Balanced"}).empty());

    auto all = query.suggestedEntities();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[1], (ProfileEntity{"balanced", "Balanced", "15% battery floor · recommended"}));
    EXPECT_EQ(all[2].displayRepresentation(),
              (DisplayRepresentation{"Sustain", "30% battery floor · lightest monitoring"}));
}

TEST_F(IntentEntitiesTests, TheMacStateReadsTheMonitorsAndTheStoredProfileWithoutStartingAnything) {
    services.battery->level = 42;
    services.battery->onBattery = true;
    services.thermal->state = 2;
    defaults.set("energyProfile", JSONValue("economy"));

    MacStateEntityQuery query;
    // Case counts, so "Current" does not find the entity whose identifier is "current".
    EXPECT_TRUE(query.entities(c(), {"Current", "mac"}).empty());
    auto resolved = query.entities(c(), {"mac", "current"});
    ASSERT_EQ(resolved.size(), 1u);
    EXPECT_EQ(resolved[0], (MacStateEntity{"current", "No active mission", 42, "On battery", "Hot", "Sustain"}));

    services.battery->onBattery = false;
    // 7 is not a thermal level with a title, so it reads as Unknown instead of failing.
    services.thermal->state = 7;
    // With nothing stored the profile falls back to Balanced.
    defaults.removeObject("energyProfile");
    auto suggested = query.suggestedEntities(c());
    ASSERT_EQ(suggested.size(), 1u);
    EXPECT_EQ(suggested[0].powerSource, "Plugged in");
    EXPECT_EQ(suggested[0].thermalState, "Unknown");
    EXPECT_EQ(suggested[0].energyProfile, "Balanced");
    // Capturing the state twice must not have started anything as a side effect.
    EXPECT_FALSE(c().isStarted());
}

TEST(MissionTitlesTests, StatesAndOriginsHaveTheirTitles) {
    // The last two rows have no title and come back unchanged: "AtRisk" differs from "atRisk" by
    // case alone, and "paused" is not a known state.
    const std::pair<const char*, const char*> states[] = {
        {"draft", "Draft"},         {"validating", "Validating"}, {"armed", "Armed"},
        {"running", "Running"},     {"waiting", "Waiting"},       {"atRisk", "At risk"},
        {"recovering", "Recovering"}, {"completed", "Completed"}, {"aborted", "Aborted"},
        {"AtRisk", "AtRisk"},       {"paused", "paused"},
    };
    for (const auto& [raw, title] : states) EXPECT_EQ(missionStateTitle(raw), title) << raw;

    const std::pair<MissionOrigin, const char*> origins[] = {
        {MissionOrigin::manual, "Manual"}, {MissionOrigin::mqtt, "MQTT"},         {MissionOrigin::mcp, "MCP"},
        {MissionOrigin::shortcut, "Shortcut"}, {MissionOrigin::privateWork, "Private Work"},
        {MissionOrigin::automation, "Automation"}, {MissionOrigin::system, "System"},
        {MissionOrigin::sentinel, "Sentinel"},
    };
    for (const auto& [origin, title] : origins) EXPECT_EQ(missionOriginTitle(origin), title);
}

}  // namespace
}  // namespace zolvat
