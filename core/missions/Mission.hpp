#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/Coding.hpp"
#include "base/Date.hpp"
#include "base/EnumText.hpp"
#include "base/UUID.hpp"
#include "core/missions/MissionState.hpp"

namespace zolvat {

// What started a mission.
enum class MissionOrigin { manual, automation, shortcut, mqtt, mcp, system, sentinel, privateWork };

// How a mission's lease is renewed: issued once for the requested length, or renewed by the
// controller until the mission is stopped.
enum class MissionLeaseMode { fixed, rollingUntilStopped };

ZOLVAT_DECLARE_ENUM_TEXT(MissionOrigin)
ZOLVAT_DECLARE_ENUM_TEXT(MissionLeaseMode)

// The time-bounded permission for a mission to keep running; every renewal issues a new one.
struct MissionLease {
    UUID id;
    Date issuedAt;
    Date expiresAt;  // never earlier than issuedAt when built through make

    // A wall clock set back, or a negative length, could ask for an expiry before the issue;
    // the lease then expires at its issue instead.
    static MissionLease make(UUID id, Date issuedAt, Date expiresAt);

    // Expired from its expiry instant on.
    bool isExpired(Date now) const { return now >= expiresAt; }

    bool operator==(const MissionLease&) const = default;
};

// One mission: a named, bounded period during which the machine is held awake.
struct Mission {
    UUID id;
    std::string name;
    MissionOrigin origin = MissionOrigin::manual;
    MissionState state = MissionState::draft;
    Date createdAt;
    std::optional<Date> startedAt;  // the first entry into running
    std::optional<Date> endedAt;    // the entry into completed or aborted
    std::optional<MissionLease> lease;
    MissionLeaseMode leaseMode = MissionLeaseMode::fixed;

    // Moves the mission by `event` at `time` and stamps its start and end; throws
    // InvalidMissionTransition and leaves the mission unchanged when the lifecycle refuses.
    void applyEvent(MissionEvent event, Date time);

    bool operator==(const Mission&) const = default;
};

ZOLVAT_DECLARE_CODING(MissionOrigin)
ZOLVAT_DECLARE_CODING(MissionLeaseMode)
ZOLVAT_DECLARE_CODING(MissionLease)
ZOLVAT_DECLARE_CODING(Mission)

}  // namespace zolvat
