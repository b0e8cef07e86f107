/*
 * Copies a mission into a plain snapshot for the intents and supplies the words used to describe
 * it. State and origin are stored as raw text, and missionStateTitle turns the state into a
 * localized title only when it is displayed. The query looks at the controller's active mission
 * alone, so a finished mission resolves to nothing.
 */
#include "app/intents/MissionEntity.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "app/ZolvatController.hpp"
#include "base/LocalizedStrings.hpp"

namespace zolvat {

// The copy does not follow the mission: a later change of state or lease shows only in a new
// snapshot. A mission without a lease gets no expiry date.
MissionEntity MissionEntity::fromMission(const Mission& mission) {
    return MissionEntity{mission.id,
                         mission.name,
                         std::string(toString(mission.state)),
                         std::string(toString(mission.origin)),
                         mission.startedAt,
                         mission.lease ? std::optional<Date>(mission.lease->expiresAt) : std::nullopt};
}

const EntityType& MissionEntity::entityType() {
    // Built on the first call and shared from then on, so the returned reference stays valid while
    // the program runs. The property keys are spelled like the struct's fields.
    static const EntityType type{kTypeDisplayName,
                                 "UUID",
                                 {{"name", "Name", EntityValueType::text},
                                  {"state", "State", EntityValueType::text},
                                  {"origin", "Origin", EntityValueType::text},
                                  {"startedAt", "Started At", EntityValueType::date, nullptr, true},
                                  {"leaseExpiresAt", "Lease Expires At", EntityValueType::date, nullptr, true}}};
    return type;
}

DisplayRepresentation MissionEntity::displayRepresentation() const { return {name, missionStateTitle(state)}; }

std::string missionStateTitle(std::string_view rawState) {
    // The count must match the rows. More rows do not compile; fewer leave blank entries with a
    // null title, which an empty state text would match.
    static constexpr std::array<std::pair<std::string_view, const char*>, 9> kTitles{{
        {"draft", "Draft"},
        {"validating", "Validating"},
        {"armed", "Armed"},
        {"running", "Running"},
        {"waiting", "Waiting"},
        {"atRisk", "At risk"},
        {"recovering", "Recovering"},
        {"completed", "Completed"},
        {"aborted", "Aborted"},
    }};
    // The comparison is exact and case-sensitive: "atRisk" gives "At risk", while "atrisk" falls
    // through and is returned as it came.
    for (const auto& [raw, title] : kTitles) {
        if (raw == rawState) return localizedString(title);
    }
    return std::string(rawState);
}

std::string missionOriginTitle(MissionOrigin origin) {
    switch (origin) {
        case MissionOrigin::manual: return localizedString("Manual");
        case MissionOrigin::automation: return localizedString("Automation");
        case MissionOrigin::shortcut: return localizedString("Shortcut");
        case MissionOrigin::mqtt: return localizedString("MQTT");
        case MissionOrigin::mcp: return localizedString("MCP");
        case MissionOrigin::system: return localizedString("System");
        case MissionOrigin::sentinel: return localizedString("Sentinel");
        case MissionOrigin::privateWork: return localizedString("Private Work");
    }
    // Reached only by a value outside the cases above. With no default label, a compiler that
    // checks enum switches can point out a newly added origin.
    return std::string(toString(origin));
}

// Phrases are written to fit inside a sentence, hence the lower case "you" and "a Shortcut". A new
// origin needs an entry here as well as in missionOriginTitle.
std::string missionStarterPhrase(MissionOrigin origin) {
    switch (origin) {
        case MissionOrigin::manual: return localizedString("you");
        case MissionOrigin::automation: return localizedString("your automation rules");
        case MissionOrigin::shortcut: return localizedString("a Shortcut");
        case MissionOrigin::mqtt: return localizedString("an MQTT message");
        case MissionOrigin::mcp: return localizedString("an AI agent");
        // The system starts a mission only for a closed lid.
        case MissionOrigin::system: return localizedString("the closed lid");
        case MissionOrigin::sentinel: return localizedString("a Mission Sentinel");
        case MissionOrigin::privateWork: return localizedString("Private Work");
    }
    return std::string(toString(origin));
}

std::vector<MissionEntity> MissionEntityQuery::entities(const ZolvatController& controller,
                                                        const std::vector<UUID>& identifiers) const {
    auto mission = controller.activeMission();
    // The empty check comes first because the search reads the mission's id. An identifier listed
    // twice still gives one entity, and identifiers of other missions are ignored without an
    // error.
    if (!mission || std::find(identifiers.begin(), identifiers.end(), mission->id) == identifiers.end()) return {};
    return {MissionEntity::fromMission(*mission)};
}

std::vector<MissionEntity> MissionEntityQuery::suggestedEntities(const ZolvatController& controller) const {
    auto mission = controller.activeMission();
    if (!mission) return {};
    return {MissionEntity::fromMission(*mission)};
}

}  // namespace zolvat
