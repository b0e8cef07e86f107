#pragma once

// Everything the hardware helper process keeps and decides, apart from its socket: the replay
// guard, its instance, the two sensor backends behind their probe caches and the guardian relay.
// Each request is answered by the core's request executor; nothing is persisted.

#include "base/Clock.hpp"
#include "base/UUID.hpp"
#include "core/helper/HardwareHelperRequestExecutor.hpp"
#include "core/sensors/HardwareProbeCache.hpp"
#include "daemons/hardware-helper/FanGuardianRelay.hpp"
#include "daemons/hardware-helper/PowermetricsSensorBackend.hpp"
#include "daemons/hardware-helper/SMCReadOnlySensorBackend.hpp"

namespace zolvat {

class HardwareHelperService {
public:
    static constexpr double replayRetention = 15;
    static constexpr std::int64_t replayCapacity = 1024;

    HardwareHelperService(PowermetricsSensorBackend powermetrics, SMCReadOnlySensorBackend smc, FanGuardianRelay relay,
                          const Clock& clock);
    HardwareHelperService(const HardwareHelperService&) = delete;
    HardwareHelperService& operator=(const HardwareHelperService&) = delete;

    // One request's answer, dated when it was taken up; safe from any thread, and blocking while
    // a relay or a probe runs.
    HardwareHelperResponseEnvelope handle(const HardwareHelperRequestEnvelope& envelope);

    // Both backends through their caches, powermetrics first, never nested.
    HardwareHelperProbeBundle readSensorBundle();

    const UUID& instanceID() const { return instanceID_; }

private:
    HardwareHelperReplayGuard replayGuard_;
    const UUID instanceID_;
    PowermetricsSensorBackend powermetrics_;
    SMCReadOnlySensorBackend smc_;
    FanGuardianRelay relay_;
    const Clock& clock_;
    HardwareProbeCache<PowermetricsSensorBackend::Outcome> powermetricsCache_;
    HardwareProbeCache<SMCReadOnlySensorBackend::Outcome> smcCache_;
};

}  // namespace zolvat
