#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/Coding.hpp"
#include "base/Date.hpp"

namespace zolvat {

// One output device whose mute the application made and must give back.
struct RoomSilenceOwnership {
    std::string deviceUID;
    // The mute state to put back.
    bool originalMuted = false;
    Date acquiredAt;

    bool operator==(const RoomSilenceOwnership&) const = default;
};

// The crash-safe record of room silence: written before the application mutes anything, so a
// mute it made is never left behind unnoticed.
struct RoomSilenceRecoveryJournal {
    static constexpr std::int64_t currentSchemaVersion = 1;

    std::int64_t schemaVersion = currentSchemaVersion;
    // The boot in which the journal was written; a different boot means the Mac restarted.
    std::string bootIdentifier;
    Date updatedAt;
    std::optional<RoomSilenceOwnership> ownership;

    // The byte and date rules of a journal, checked against the caller's `now` (dates may lie
    // at most 5 s ahead of it). The schema version is the callers' own check.
    bool isValid(Date now) const;

    bool operator==(const RoomSilenceRecoveryJournal&) const = default;
};

// Dates are written as reference-date seconds; reading also accepts ISO-8601 internet
// date-times without a fraction. An absent ownership is written as null.
ZOLVAT_DECLARE_CODING(RoomSilenceOwnership)
ZOLVAT_DECLARE_CODING(RoomSilenceRecoveryJournal)

}  // namespace zolvat
