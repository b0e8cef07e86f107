#pragma once

// What the application may ask the hardware helper, and why the helper may refuse.

#include "base/Coding.hpp"
#include "base/EnumText.hpp"

namespace zolvat {

enum class HardwareHelperRequest { health, guardianHealth, guardianRecoveryShape, capabilities, readSensors };

enum class HardwareHelperRejectionCode {
    invalidRequest,
    incompatibleProtocolVersion,
    requestFromFuture,
    requestExpired,
    replayedRequest,
    replayWindowSaturated,
};

ZOLVAT_DECLARE_ENUM_TEXT(HardwareHelperRequest)
ZOLVAT_DECLARE_ENUM_TEXT(HardwareHelperRejectionCode)

// A request is one case key holding an empty object: {"readSensors":{}}. Reading ignores keys that
// name no case and whatever the case's object holds.
ZOLVAT_DECLARE_CODING(HardwareHelperRequest)
ZOLVAT_DECLARE_CODING(HardwareHelperRejectionCode)

}  // namespace zolvat
