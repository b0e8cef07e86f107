/*
 * Supplies the names of mission states and events to the text and coding macros, one table per
 * enum.
 */
#include "core/missions/MissionState.hpp"

namespace zolvat {

namespace {
// Listed in the order of the enumerators, from draft at 0 to aborted at 8.
constexpr std::array<std::string_view, 9> kMissionStateNames{
    "draft", "validating", "armed", "running", "waiting", "atRisk", "recovering", "completed", "aborted",
};
constexpr std::array<std::string_view, 10> kEventNames{
    "requestValidation", "validationPassed", "start", "wait", "resume",
    "riskDetected", "beginRecovery", "recover", "complete", "abort",
};
}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(MissionState, kMissionStateNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(MissionState)
ZOLVAT_DEFINE_ENUM_TEXT(MissionEvent, kEventNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(MissionEvent)

}  // namespace zolvat
