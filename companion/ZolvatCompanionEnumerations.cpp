/*
 * Holds the raw text of the three enumerations and hands each table to the macros for text
 * conversion.
 */
#include "companion/ZolvatCompanionEnumerations.hpp"

#include <array>

namespace zolvat {

namespace {
// Names match enumerators by position, so a new one goes at the same place in both lists; watch is
// index 3 in each.
constexpr std::array<std::string_view, 4> kPlatformNames{"iPhone", "iPad", "mac", "watch"};
// Here the text differs from the enumerator's name: statusReadSummary is status.read.summary.
constexpr std::array<std::string_view, 4> kCapabilityNames{"status.read.summary", "mission.request.notify",
                                                           "mission.request.displayWake", "mission.request.emergencyStop"};
constexpr std::array<std::string_view, 3> kProgressKindNames{"measured", "inferred", "activityOnly"};
}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(ZolvatCompanionPlatform, kPlatformNames)
ZOLVAT_DEFINE_ENUM_TEXT(ZolvatCompanionCapability, kCapabilityNames)
ZOLVAT_DEFINE_ENUM_TEXT(ZolvatCompanionProgressKind, kProgressKindNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(ZolvatCompanionPlatform)
ZOLVAT_DEFINE_RAW_TEXT_CODING(ZolvatCompanionCapability)
ZOLVAT_DEFINE_RAW_TEXT_CODING(ZolvatCompanionProgressKind)

}  // namespace zolvat
