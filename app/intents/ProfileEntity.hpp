#pragma once

#include <string>
#include <vector>

#include "app/automation/EnergyProfile.hpp"
#include "app/intents/AppIntent.hpp"

namespace zolvat {

// The intents' view of one energy profile, named by its raw value.
struct ProfileEntity {
    static constexpr const char* kTypeDisplayName = "Energy Profile";
    // Its identifier's type and its properties with their titles, in order.
    static const EntityType& entityType();

    std::string id;
    std::string name;
    std::string summary;

    static ProfileEntity fromProfile(EnergyProfile profile);
    DisplayRepresentation displayRepresentation() const { return {name, summary}; }

    bool operator==(const ProfileEntity&) const = default;
};

struct ProfileEntityQuery {
    // The four profiles in their fixed order, those asked for; unknown identifiers are dropped.
    std::vector<ProfileEntity> entities(const std::vector<std::string>& identifiers) const;
    std::vector<ProfileEntity> suggestedEntities() const;
};

}  // namespace zolvat
