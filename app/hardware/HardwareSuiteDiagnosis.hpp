#pragma once

#include "base/Date.hpp"
#include "core/helper/HardwareHelperDiagnostics.hpp"

namespace zolvat {

// The diagnosis the application makes of a snapshot of its suite: against this build's signing
// and release identities, with handshakes and sensor evidence at most five minutes old.
HardwareHelperDiagnosticEvaluation diagnoseSuiteOfThisBuild(const HardwareHelperDiagnosticSnapshot& snapshot, Date now);

}  // namespace zolvat
