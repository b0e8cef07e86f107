#pragma once

// The crash-safe record of one fan boost, written before any fan is touched and rewritten at each
// later stage. Built without checks: FanRecoveryJournalValidator is the one definition of a
// well-formed journal, and FanRecoveryJournalCodec the only way to and from bytes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/Date.hpp"
#include "base/EnumText.hpp"
#include "base/UUID.hpp"
#include "core/fan/FanControlLease.hpp"

namespace zolvat {

enum class FanRecoveryJournalPhase {
    prepared,
    boostActive,
    restorationPending,
    restoredVerified,
    unsafeLocked,
};

ZOLVAT_DECLARE_ENUM_TEXT(FanRecoveryJournalPhase)

struct FanRecoveryJournal {
    static constexpr std::int64_t currentSchemaVersion = 2;

    std::int64_t schemaVersion = currentSchemaVersion;
    UUID journalID;
    std::string bootIdentifier;
    std::string modelIdentifier;
    std::string fanSetDigest;
    std::string recoveryProfileDigest;
    std::string boostRequestDigest;
    std::string helperBuild;
    std::string guardianBuild;
    std::string operatingSystemBuild;
    std::string authorityCampaignDigest;
    UUID controllerInstanceID;
    FanControlLease lease;
    std::vector<std::int64_t> fanIndices;
    FanRecoveryJournalPhase phase = FanRecoveryJournalPhase::prepared;
    Date createdAt;
    Date updatedAt;
    std::int64_t restorationAttemptCount = 0;
    std::optional<Date> restorationVerifiedAt;

    bool operator==(const FanRecoveryJournal&) const = default;
};

}  // namespace zolvat
