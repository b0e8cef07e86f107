/*
 * Supplies the texts and coding of the readiness verdicts; the name table follows the enum's
 * declaration order, so a new verdict needs its text at the same position.
 */
#include "core/helper/HardwareHelperDiagnosticReadiness.hpp"

namespace zolvat {

namespace {

constexpr std::array<std::string_view, 11> kDiagnosticReadinessNames{
    "unavailableBuild", "invalidManifest",      "invalidIPCEntitlement", "invalidSignature",
    "identityMismatch", "versionMismatch",      "readyToInstall",        "approvalRequired",
    "secureChannelPending", "healthyReadOnly", "needsAttention",
};

}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(HardwareHelperDiagnosticReadiness, kDiagnosticReadinessNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(HardwareHelperDiagnosticReadiness)

}  // namespace zolvat
