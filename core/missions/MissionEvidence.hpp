#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/Coding.hpp"
#include "base/Date.hpp"
#include "base/EnumText.hpp"
#include "base/UUID.hpp"
#include "core/missions/MissionState.hpp"
#include "core/missions/SafetyDecision.hpp"
#include "core/missions/SafetySnapshot.hpp"

namespace zolvat {

// Why an evidence record was written: a lifecycle step or a safety evaluation.
enum class MissionEvidenceKind { lifecycle, safetyEvaluation };

ZOLVAT_DECLARE_ENUM_TEXT(MissionEvidenceKind)

// One audit record written while a mission moves or is evaluated.
struct MissionEvidence {
    UUID id;
    UUID missionID;
    Date recordedAt;
    MissionEvidenceKind kind = MissionEvidenceKind::lifecycle;
    MissionState state = MissionState::draft;  // the mission's state after the step
    std::optional<SafetySnapshot> safetySnapshot;
    std::optional<SafetyDecision> safetyDecision;
    std::optional<std::string> reason;  // "missionStarted", "missionCompleted", an abort reason

    bool operator==(const MissionEvidence&) const = default;
};

ZOLVAT_DECLARE_CODING(MissionEvidenceKind)
ZOLVAT_DECLARE_CODING(MissionEvidence)

}  // namespace zolvat
