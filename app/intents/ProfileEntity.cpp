/*
 * Presents energy profiles as entities whose id is the profile's raw text, the same text the query
 * compares when it resolves identifiers.
 */
#include "app/intents/ProfileEntity.hpp"

#include <algorithm>

namespace zolvat {

const EntityType& ProfileEntity::entityType() {
    static const EntityType type{kTypeDisplayName,
                                 "text",
                                 {{"name", "Name", EntityValueType::text}, {"summary", "Summary", EntityValueType::text}}};
    return type;
}

ProfileEntity ProfileEntity::fromProfile(EnergyProfile profile) {
    return ProfileEntity{std::string(toString(profile)), title(profile), caption(profile)};
}

std::vector<ProfileEntity> ProfileEntityQuery::entities(const std::vector<std::string>& identifiers) const {
    std::vector<ProfileEntity> entities;
    // Walking the profiles instead of the identifiers means a repeated identifier gives one
    // entity, and the order of the request has no effect. An empty request gives an empty list.
    for (EnergyProfile profile : kAllEnergyProfiles) {
        if (std::find(identifiers.begin(), identifiers.end(), toString(profile)) != identifiers.end()) {
            entities.push_back(ProfileEntity::fromProfile(profile));
        }
    }
    return entities;
}

std::vector<ProfileEntity> ProfileEntityQuery::suggestedEntities() const {
    std::vector<ProfileEntity> entities;
    for (EnergyProfile profile : kAllEnergyProfiles) entities.push_back(ProfileEntity::fromProfile(profile));
    return entities;
}

}  // namespace zolvat
