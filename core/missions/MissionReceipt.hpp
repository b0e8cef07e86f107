#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/Coding.hpp"
#include "base/Date.hpp"
#include "base/EnumText.hpp"
#include "base/UUID.hpp"

namespace zolvat {

enum class MissionOutcome { completed, aborted };

ZOLVAT_DECLARE_ENUM_TEXT(MissionOutcome)

// The closing record of one finished mission.
struct MissionReceipt {
    UUID id;
    UUID missionID;
    std::string missionName;
    MissionOutcome outcome = MissionOutcome::completed;
    Date startedAt;
    Date endedAt;  // never earlier than startedAt when built through make
    std::optional<std::string> reason;  // the stop or abort reason, such as "expiredLease"

    // A wall clock set back while the mission ran can give an end before the start; the end is
    // then clamped to the start, so every receipt keeps a non-negative duration and stays
    // storable. Decoding takes stored receipts as they stand.
    static MissionReceipt make(UUID id, UUID missionID, std::string missionName, MissionOutcome outcome, Date startedAt,
                               Date endedAt, std::optional<std::string> reason);

    // Seconds from start to end.
    double duration() const { return endedAt.timeIntervalSince(startedAt); }

    bool operator==(const MissionReceipt&) const = default;
};

ZOLVAT_DECLARE_CODING(MissionOutcome)
ZOLVAT_DECLARE_CODING(MissionReceipt)

}  // namespace zolvat
