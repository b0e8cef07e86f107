#pragma once

// Where the fan recovery guardian gets its picture of the machine: the system identity, a
// read-only qualification of the fans, the identity again to be sure nothing changed underneath,
// then admission against both authority catalogs.

#include <functional>
#include <optional>

#include "base/Duration.hpp"
#include "core/fan/FanRecoveryObservationPreflight.hpp"

namespace zolvat {

struct FanRecoveryGuardianObservationSource {
    // Both captures may be called from any thread; neither throws.
    std::function<FanRecoverySystemIdentityCapture()> identityCapture;
    std::function<FanRecoveryQualificationCapture()> qualificationCapture;
    FanRecoveryAuthorityCatalog readAuthorityCatalog;
    FanAutomaticRestorationAuthorityCatalog actuatorAuthorityCatalog;
    Seconds maximumQualificationAge{0};
    std::function<Date()> clock;

    // Identity, qualification and identity again, strictly one after the other; the time is taken
    // only after all capturing. Never throws.
    FanRecoveryObservationPreflight preflight(
        const std::optional<AuthenticatedFanControllerHeartbeat>& heartbeat = std::nullopt) const;
};

}  // namespace zolvat
