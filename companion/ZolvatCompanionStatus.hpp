#pragma once

// What the Mac tells its companion about itself: the status snapshot, the current mission and
// its progress, and summaries of finished missions. Each record is validated when it is made and
// again, with the same rules, when a decoded value is validated.

#include <cstdint>
#include <optional>
#include <string>

#include "base/Coding.hpp"
#include "base/UUID.hpp"
#include "companion/ZolvatCompanionEnumerations.hpp"

namespace zolvat {

struct ZolvatCompanionProgress {
    ZolvatCompanionProgressKind kind = ZolvatCompanionProgressKind::activityOnly;
    std::optional<double> fraction;    // measured only: finite, 0...1
    std::optional<double> confidence;  // inferred only: finite, 0...1
    std::int64_t updatedAtMilliseconds = 0;

    // invalidTime for an update time below 1, else invalidProgress for a kind whose values do not fit.
    static ZolvatCompanionProgress make(ZolvatCompanionProgressKind kind, std::optional<double> fraction,
                                        std::optional<double> confidence, std::int64_t updatedAtMilliseconds);
    void validate() const;

    bool operator==(const ZolvatCompanionProgress&) const = default;
};

struct ZolvatCompanionMissionSummary {
    UUID id;
    std::string name;   // companion text, at most 120 bytes
    std::string state;  // companion text, at most 32 bytes
    std::int64_t startedAtMilliseconds = 0;
    std::int64_t leaseExpiresAtMilliseconds = 0;
    ZolvatCompanionProgress progress;

    static ZolvatCompanionMissionSummary make(UUID id, std::string name, std::string state, std::int64_t startedAtMilliseconds,
                                              std::int64_t leaseExpiresAtMilliseconds, ZolvatCompanionProgress progress);
    void validate() const;

    bool operator==(const ZolvatCompanionMissionSummary&) const = default;
};

struct ZolvatCompanionStatus {
    std::uint64_t authoritativeSequence = 0;
    std::int64_t generatedAtMilliseconds = 0;
    std::optional<ZolvatCompanionMissionSummary> mission;
    std::string energyProfile;  // "quiet", "balanced", "sustain" or "performance"
    bool onBattery = false;
    std::optional<std::int64_t> batteryPercent;
    std::int64_t pendingApprovalCount = 0;

    static ZolvatCompanionStatus make(std::uint64_t authoritativeSequence, std::int64_t generatedAtMilliseconds,
                                      std::optional<ZolvatCompanionMissionSummary> mission, std::string energyProfile,
                                      bool onBattery, std::optional<std::int64_t> batteryPercent,
                                      std::int64_t pendingApprovalCount);
    void validate() const;

    bool operator==(const ZolvatCompanionStatus&) const = default;
};

struct ZolvatCompanionReceiptSummary {
    UUID receiptID;
    UUID missionID;
    std::string missionName;  // companion text, at most 120 bytes
    std::string outcome;      // companion text, at most 32 bytes
    std::int64_t startedAtMilliseconds = 0;
    std::int64_t endedAtMilliseconds = 0;

    static ZolvatCompanionReceiptSummary make(UUID receiptID, UUID missionID, std::string missionName, std::string outcome,
                                              std::int64_t startedAtMilliseconds, std::int64_t endedAtMilliseconds);
    void validate() const;

    bool operator==(const ZolvatCompanionReceiptSummary&) const = default;
};

ZOLVAT_DECLARE_CODING(ZolvatCompanionProgress)
ZOLVAT_DECLARE_CODING(ZolvatCompanionMissionSummary)
ZOLVAT_DECLARE_CODING(ZolvatCompanionStatus)
ZOLVAT_DECLARE_CODING(ZolvatCompanionReceiptSummary)

}  // namespace zolvat
