/*
 * Supplies the text names of the four sentinel actions and sets up their text conversion and
 * coding.
 */
#include "core/sentinel/SentinelAction.hpp"

namespace zolvat {

namespace {
constexpr std::array<std::string_view, 4> kActionNames{
    "finishMission", "finishMissionAndNotify", "sleepSystem", "requestShutdown",
};
}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(SentinelAction, kActionNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(SentinelAction)

}  // namespace zolvat
