#pragma once

// The plain enumerations of the companion protocol, each coded as its raw text.

#include <string>
#include <vector>

#include "base/EnumText.hpp"

namespace zolvat {

enum class ZolvatCompanionPlatform { iPhone, iPad, mac, watch };

// What one kind of message needs of the lease it travels under.
enum class ZolvatCompanionCapability {
    statusReadSummary,
    missionRequestNotify,
    missionRequestDisplayWake,
    missionRequestEmergencyStop,
};

enum class ZolvatCompanionProgressKind { measured, inferred, activityOnly };

ZOLVAT_DECLARE_ENUM_TEXT(ZolvatCompanionPlatform)
ZOLVAT_DECLARE_ENUM_TEXT(ZolvatCompanionCapability)
ZOLVAT_DECLARE_ENUM_TEXT(ZolvatCompanionProgressKind)
ZOLVAT_DECLARE_CODING(ZolvatCompanionPlatform)
ZOLVAT_DECLARE_CODING(ZolvatCompanionCapability)
ZOLVAT_DECLARE_CODING(ZolvatCompanionProgressKind)

}  // namespace zolvat
