/*
 * Checks what the dispatcher tells the platform about its intents and what it answers when they
 * run. One test compares the listed descriptions with expected ones written out in full, another
 * holds the keys of real answers against those same listings, and the last compares the snippet
 * JSON. The listing and the answers have to agree, so a property added to only one side fails the
 * second test. Both helpers build a fresh dispatcher over the fixture's c(), which is where the
 * state shared between calls lives.
 */
#include "app/intents/IntentDispatcher.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "base/JSONValue.hpp"
#include "tests/app/intents/IntentsFixture.hpp"

namespace zolvat {
namespace {

using platform::EntityDescription;
using platform::IntentDescription;

class IntentDispatcherTests : public testing::IntentsFixture {
protected:
    // Fetches the list on the first call and keeps it in the fixture, so the returned references
    // stay valid through the test. The name has to be a listed one, as the result refers to the
    // entry found.
    const IntentDescription& intent(const std::string& name) {
        if (intents.empty()) intents = IntentDispatcher{c()}.intents();
        auto found = std::find_if(intents.begin(), intents.end(), [&](const auto& i) { return i.name == name; });
        EXPECT_NE(found, intents.end()) << name;
        return *found;
    }
    // Runs an intent with no parameters. The handler writes into a local variable that is returned
    // straight afterwards, so this relies on the answer being given before runIntent returns.
    platform::IntentAnswer run(const std::string& name) {
        platform::IntentAnswer answer;
        IntentDispatcher{c()}.runIntent(name, {}, [&](platform::IntentAnswer given) { answer = std::move(given); });
        return answer;
    }

    std::vector<IntentDescription> intents;
};

TEST_F(IntentDispatcherTests, EveryEntityIsListedWithItsPropertiesTitlesAndTypes) {
    const EntityDescription mission{"Mission",
                                    "UUID",
                                    {{"name", "Name", "text", "", false},
                                     {"state", "State", "text", "", false},
                                     {"origin", "Origin", "text", "", false},
                                     {"startedAt", "Started At", "date", "", true},
                                     {"leaseExpiresAt", "Lease Expires At", "date", "", true}}};
    const EntityDescription receipt{"Mission Receipt",
                                    "UUID",
                                    {{"missionName", "Mission", "text", "", false},
                                     {"outcome", "Outcome", "text", "", false},
                                     {"startedAt", "Started At", "date", "", false},
                                     {"endedAt", "Ended At", "date", "", false},
                                     {"durationSeconds", "Duration in Seconds", "number", "seconds", false}}};
    const EntityDescription profile{"Energy Profile", "text", {{"name", "Name", "text", "", false},
                                                               {"summary", "Summary", "text", "", false}}};
    const EntityDescription macState{"Mac State",
                                     "text",
                                     {{"missionStatus", "Mission Status", "text", "", false},
                                      {"batteryLevel", "Battery Level", "integer", "percent", false},
                                      {"powerSource", "Power Source", "text", "", false},
                                      {"thermalState", "Thermal State", "text", "", false},
                                      {"energyProfile", "Energy Profile", "text", "", false}}};
    // A null entity marks an intent that answers with a plain value or with none; its entity name
    // and entity list must then both be empty. An empty resultType is the case with no value at
    // all, as for Start Zolvat Mission.
    const struct {
        const char* intent;
        const char* resultType;
        bool isList;
        const EntityDescription* entity;
    } cases[] = {
        {"Get Active Mission", "entity", true, &mission},
        {"Get Recent Mission Receipts", "entity", true, &receipt},
        {"Get Energy Profile", "entity", false, &profile},
        {"Get Mission Status", "entity", false, &macState},
        {"Get Battery Level", "integer", false, nullptr},
        {"Get Clamshell Uptime", "number", false, nullptr},
        {"Get Mac Temperature", "text", false, nullptr},
        {"Get Active Rules", "text", true, nullptr},
        {"Start Zolvat Mission", "", false, nullptr},
    };
    // Inside this loop c is the table row and hides the fixture's c(); intent() still reaches the
    // fixture's one from its own scope.
    for (const auto& c : cases) {
        const IntentDescription& listed = intent(c.intent);
        EXPECT_EQ(listed.resultType, c.resultType) << c.intent;
        EXPECT_EQ(listed.resultIsList, c.isList) << c.intent;
        EXPECT_EQ(listed.resultEntity, c.entity ? c.entity->name : "") << c.intent;
        EXPECT_EQ(listed.entities, c.entity ? std::vector<EntityDescription>{*c.entity} : std::vector<EntityDescription>{})
            << c.intent;
    }
    // Force Sleep says that it only lets the computer sleep, as its title alone does not; the
    // others' titles say what they do.
    EXPECT_EQ(intent("Force Sleep").description,
              "Releases all of Zolvat's sleep prevention, so the computer sleeps normally. It does not put it to sleep.");
    EXPECT_EQ(intent("Stop Zolvat Mission").description, "");
    // A profile taken and answered with is described once.
    const IntentDescription& setProfile = intent("Set Energy Profile");
    EXPECT_EQ(setProfile.parameters.at(0).entity, "Energy Profile");
    EXPECT_EQ(setProfile.resultEntity, "Energy Profile");
    EXPECT_EQ(setProfile.entities, std::vector<EntityDescription>{profile});
}

TEST_F(IntentDispatcherTests, AnEntitysValueHoldsExactlyTheListedProperties) {
    // The runtime with one receipt goes in before the mission starts, so that both list intents
    // have exactly one element to look at.
    c().setMissionRuntimeForTesting(runtimeWithReceipts(1));
    // The result tests false when the mission has started.
    ASSERT_FALSE(c().startMission(45, MissionOrigin::shortcut, "Backup"));
    for (const char* name : {"Get Active Mission", "Get Recent Mission Receipts", "Get Energy Profile", "Get Mission Status"}) {
        const auto answer = run(name);
        JSONValue value = parseJSON(answer.valueJSON);
        if (value.isArray()) {
            ASSERT_EQ(value.asArray().size(), 1u) << name;
            // The element lives inside the array being overwritten, so it is copied into a new
            // value before the assignment.
            value = JSONValue(value.asArray().front());
        }
        ASSERT_TRUE(value.isObject()) << answer.valueJSON;
        std::set<std::string> keys;
        for (const auto& [key, member] : value.asObject()) keys.insert(key);
        // The id is part of each value but not a listed property, so it is added by hand. For a
        // mission the set becomes id, name, state, origin, startedAt and leaseExpiresAt. Comparing
        // whole sets catches a missing key as well as an extra one.
        std::set<std::string> listed{"id"};
        for (const auto& property : intent(name).entities.at(0).properties) listed.insert(property.name);
        EXPECT_EQ(keys, listed) << name;
    }
}

TEST_F(IntentDispatcherTests, AnAnswerCarriesTheFieldsOfItsSnippet) {
    // A level of 80 reads 80% in the value, while the symbol stays the 75 percent one.
    services.battery->level = 80;
    // No mission is started in this test, so these are the idle answers: stopping reports that
    // nothing was running, and Get Active Mission has the JSON null as its snippet.
    const struct {
        const char* intent;
        const char* snippet;
    } cases[] = {
        {"Get Battery Level",
         R"({"detail":"Power adapter","symbol":"battery.75percent","tint":"green","title":"Battery","value":"80%","view":"EnergyStatusSnippet"})"},
        {"Get Mission Status",
         R"({"detail":"No receipt is available yet.","isActive":false,"state":"Ready","symbol":"checkmark.shield","title":"No active mission","view":"MissionStatusSnippet"})"},
        {"Stop Zolvat Mission",
         R"({"detail":"Zolvat left the Mac's sleep policy unchanged.","symbol":"stop.circle","title":"No mission running","view":"ActionConfirmationSnippet"})"},
        {"Get Active Mission", "null"},
    };
    for (const auto& c : cases) {
        const auto answer = run(c.intent);
        // The answer is parsed and written again with sorted keys, so the order in which the
        // dispatcher emits them does not matter.
        EXPECT_EQ(writeJSON(parseJSON(answer.snippetJSON), {.sortedKeys = true, .escapeSlashes = false}), c.snippet)
            << c.intent;
    }
}

}  // namespace
}  // namespace zolvat
