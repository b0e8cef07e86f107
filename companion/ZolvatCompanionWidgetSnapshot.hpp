#pragma once

// A small summary of the Mac's state for a widget, with its own freshness rule. Nothing in the
// system builds or reads one yet; the type keeps its rules and coded form for those who will.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/Coding.hpp"
#include "base/Error.hpp"

namespace zolvat {

class ZolvatCompanionWidgetSnapshotError : public Error {
public:
    enum class Case { invalidTime, invalidProfile, invalidBattery };

    explicit ZolvatCompanionWidgetSnapshotError(Case kind);
    Case kind() const { return kind_; }
    bool operator==(const ZolvatCompanionWidgetSnapshotError& other) const { return kind_ == other.kind_; }

private:
    Case kind_;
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
