#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/fan/FanGuardianEnvelopes.hpp"
#include "core/helper/HardwareHelperReplayGuard.hpp"

namespace zolvat {

// The guardian's whole answer to one request envelope. It never fails: every refusal is a
// `rejected` answer in an ordinary response envelope that echoes the request identifier.
namespace FanGuardianRequestExecutor {

struct Providers {
    std::function<FanGuardianRecoveryReadState()> recoveryReadState;
    std::function<bool()> recoveryBackendReady;
    std::function<std::optional<FanRecoveryShapeDiscoveryReport>()> recoveryShapeReport;
    std::function<FanGuardianJournalState()> journalState;
};

// Checks the request, then the guardian's own build and instance, and only then admits the
// identifier to the replay guard, so a refused request is never recorded. Each provider is
// called at most once, and only on the path that needs it.
FanGuardianResponseEnvelope execute(const FanGuardianRequestEnvelope& envelope, Date now, const std::string& build,
                                    const UUID& instanceID, HardwareHelperReplayGuard& replayGuard,
                                    const Providers& providers);

}  // namespace FanGuardianRequestExecutor

}  // namespace zolvat
