#pragma once

// A small summary of the Mac's state for a widget, with its own freshness rule. Nothing in the
// system builds or reads one yet; the type keeps its rules and coded form for those who will.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/CaseError.hpp"
#include "base/Coding.hpp"

namespace zolvat {

class ZolvatCompanionWidgetSnapshotError : public CaseError<ZolvatCompanionWidgetSnapshotError> {
public:
    ZOLVAT_ERROR_CASES(invalidTime, invalidProfile, invalidBattery)
    static constexpr std::string_view textPrefix = "ZolvatCompanionWidgetSnapshotError.";
    using CaseError::CaseError;
};

struct ZolvatCompanionWidgetSnapshot {
    static constexpr std::int64_t maximumAgeMilliseconds = 900000;
    static constexpr std::string_view snapshotIdentifier = "zolvat-status-snapshot-v1";

    std::int64_t generatedAtMilliseconds = 0;
    bool isConnected = false;
    bool hasActiveMission = false;
    bool hasActivity = false;
    std::string energyProfile;
    std::optional<std::int64_t> batteryPercent;

    // invalidTime, invalidProfile, invalidBattery, tested in that order. Decoding checks nothing.
    static ZolvatCompanionWidgetSnapshot make(std::int64_t generatedAtMilliseconds, bool isConnected, bool hasActiveMission,
                                              bool hasActivity, std::string energyProfile,
                                              std::optional<std::int64_t> batteryPercent);

    // Fresh from its generation time up to and including 15 minutes later; never from the future.
    bool isFresh(std::int64_t nowMilliseconds) const;

    bool operator==(const ZolvatCompanionWidgetSnapshot&) const = default;
};

ZOLVAT_DECLARE_CODING(ZolvatCompanionWidgetSnapshot)

}  // namespace zolvat
