#pragma once

// The helper side of the hardware helper protocol: what the helper answers to each request
// envelope. Nothing here fails; every refusal is a `rejected` answer in an ordinary envelope that
// echoes the request identifier.

#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "base/Date.hpp"
#include "base/UUID.hpp"
#include "core/helper/HardwareHelperEnvelopes.hpp"
#include "core/helper/HardwareHelperReplayGuard.hpp"

namespace zolvat {

// What the helper's sensor probe produces: a snapshot and the matrix derived from it.
struct HardwareHelperProbeBundle {
    HardwareSensorSnapshot snapshot;
    HardwareHelperCapabilities capabilities;

    // The capabilities reduced from the snapshot, without a brightness assessment.
    static HardwareHelperProbeBundle make(HardwareSensorSnapshot snapshot);

    bool operator==(const HardwareHelperProbeBundle&) const = default;
};

namespace HardwareHelperReadOnlyService {

// The request check's own three codes; every other error is `invalidRequest`.
HardwareHelperRejectionCode rejectionCode(const std::exception& error);

// Validates the request, then answers its kind from the ready-made values; an absent snapshot or
// relay is answered with its `unavailable` form of now.
HardwareHelperResponseEnvelope respond(const HardwareHelperRequestEnvelope& request, Date now, const std::string& build,
                                       const UUID& instanceID, const HardwareHelperCapabilities& capabilities,
                                       const std::optional<HardwareSensorSnapshot>& sensorSnapshot,
                                       const std::optional<FanGuardianRelayEvidence>& guardianEvidence,
                                       const std::optional<FanGuardianRecoveryShapeRelayEvidence>& guardianRecoveryShape);

}  // namespace HardwareHelperReadOnlyService

namespace HardwareHelperRequestExecutor {

using GuardianHealthProvider = std::function<FanGuardianRelayEvidence()>;
using GuardianRecoveryShapeProvider = std::function<FanGuardianRecoveryShapeRelayEvidence()>;
using ProbeProvider = std::function<HardwareHelperProbeBundle()>;

// Validates the request, admits its identifier through the replay guard, and only then calls the
// one provider that serves the kind asked, outside the guard's lock. A refused request leaves no
// trace in the guard and reaches no provider. `capabilities` is always answered with the
// transport-only matrix.
HardwareHelperResponseEnvelope respond(const HardwareHelperRequestEnvelope& request, Date now, const std::string& build,
                                       const UUID& instanceID, HardwareHelperReplayGuard& replayGuard,
                                       const GuardianHealthProvider& guardianHealth,
                                       const GuardianRecoveryShapeProvider& guardianRecoveryShape,
                                       const ProbeProvider& probe);

}  // namespace HardwareHelperRequestExecutor

}  // namespace zolvat
