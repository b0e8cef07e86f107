#pragma once

#include <array>
#include <optional>
#include <set>
#include <string_view>

#include "base/Coding.hpp"
#include "base/EnumText.hpp"
#include "core/support/SupportEvidence.hpp"

namespace zolvat {

enum class SupportIssueArea {
    secureSuite,
    temperatureAndFans,
    powerAndBattery,
    brightnessAndPresence,
    missionsAndSleep,
    automationsAndMQTT,
    audioAndRoomMode,
    other,
};

inline constexpr std::array<SupportIssueArea, 8> allSupportIssueAreas{
    SupportIssueArea::secureSuite,      SupportIssueArea::temperatureAndFans, SupportIssueArea::powerAndBattery,
    SupportIssueArea::brightnessAndPresence, SupportIssueArea::missionsAndSleep, SupportIssueArea::automationsAndMQTT,
    SupportIssueArea::audioAndRoomMode, SupportIssueArea::other,
};

ZOLVAT_DECLARE_ENUM_TEXT(SupportIssueArea)

namespace SupportTriagePolicy {

// Evidence worth proposing for the area; none of it is required.
std::set<SupportEvidenceKind> suggestedEvidence(SupportIssueArea area);
// The fixed English questions that help describe a problem in the area.
std::array<std::string_view, 3> questions(SupportIssueArea area);

}  // namespace SupportTriagePolicy

ZOLVAT_DECLARE_CODING(SupportIssueArea)

}  // namespace zolvat
