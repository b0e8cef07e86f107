#pragma once

// The privileged suite's readiness verdicts, from a build that cannot run the suite at all to a
// healthy read-only suite.

#include "base/Coding.hpp"
#include "base/EnumText.hpp"

namespace zolvat {

enum class HardwareHelperDiagnosticReadiness {
    unavailableBuild,
    invalidManifest,
    invalidIPCEntitlement,
    invalidSignature,
    identityMismatch,
    versionMismatch,
    readyToInstall,
    approvalRequired,
    secureChannelPending,
    healthyReadOnly,
    needsAttention,
};

ZOLVAT_DECLARE_ENUM_TEXT(HardwareHelperDiagnosticReadiness)
ZOLVAT_DECLARE_CODING(HardwareHelperDiagnosticReadiness)

}  // namespace zolvat
