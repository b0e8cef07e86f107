#pragma once

#include <cstdint>

#include "base/Coding.hpp"
#include "core/missions/MissionRuntime.hpp"

namespace zolvat {

// The envelope of "mission-runtime.json": {"runtime", "schemaVersion"}. Version 2 is written;
// versions 1 and 2 are read by the same rules.
struct MissionArchive {
    static constexpr std::int64_t currentSchemaVersion = 2;

    std::int64_t schemaVersion = currentSchemaVersion;
    MissionRuntime runtime;

    bool operator==(const MissionArchive&) const = default;
};

// Both members are required; others are ignored. The version is judged by the store.
ZOLVAT_DECLARE_CODING(MissionArchive)

}  // namespace zolvat
